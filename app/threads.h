// The threads of an Ondira process, in one place: who starts each, what it
// owns, and how it ends. Nothing here is code; it is the map a change to any
// of them should keep true. A process never joins its detached threads: it
// ends through the termination thread (run_exit_hooks, then _exit), or when
// main returns, and every detached thread holds its own copies (an AppHandle,
// shared_ptr members) so that nothing it touches dies under it.
//
// Every process
// - termination (platform/termination_*.cpp, install_termination): started
//   first by each entry. Waits for SIGINT/SIGTERM (the console's close on
//   Windows), runs the exit hooks (the mDNS goodbye, the pending store
//   writes) and ends the process. The command line's own variant
//   (shell/cli/main.cpp) prints the interruption note and exits with status 130.
// - worker pool (platform/worker_pool.h): threads started on demand by
//   worker_pool().run() and kept idle for a while for the next job; one runs
//   each send (transfer/send/sender.cpp, stream_sender.cpp) and each received
//   connection (transfer/receive/listener.cpp). A job owns what its lambda
//   captured; an idle thread ends after WORKER_IDLE_KEEP.
// - store writers (store/coalesced_writer.h): one per store file (history,
//   counters), started by the first change that must wait, joined when the
//   writer is destroyed after its last flush (an exit hook flushes first).
//   Owns nothing but the pending value.
// - child reapers (platform/process_posix.cpp): one per detached spawn (the
//   window from the entry, the file manager), waits for that child and ends.
// - firewall (desktop/firewall.h, provision_firewall): started by
//   start_services and by `ondira receive`; runs the elevation once, ends.
//
// The services (app/startup.cpp, start_services; `ondira receive` starts the
// same pieces itself)
// - listener (transfer/receive/listener.cpp, serve_listener): owns the
//   transfer port's socket; accepts and hands each connection to the pool.
//   Runs for the life of the process (tests stop theirs with a flag).
// - reachability monitor (discovery/reachability_monitor.cpp): probes the
//   known devices' transfer ports every few seconds, with short-lived probe
//   helpers per round (joined before the round ends). Runs for the life of
//   the process.
// - mDNS service (discovery/mdns_service.cpp): owns the multicast socket
//   and the protocol engine; started by start_discovery, stopped by the exit
//   hook that sends the goodbye (or by stop()).
// - device tracking (discovery/device_tracking.cpp, track_devices): started
//   by start_discovery; applies the mDNS service's events to the registry
//   until the service's event stream ends.
//
// Per transfer (transfer/)
// - question watcher (transfer/questions/watch.cpp): one per open question,
//   waits for the sender to hang up or the question's deadline, withdraws the
//   question then; joined by the asker once the question is answered.
// - write-back (transfer/disk/write_back.cpp): one per large received file,
//   flushes written ranges behind the writer; joined when the file finishes.
// - digest helper (transfer/disk/digest_pipeline.cpp): one per large file,
//   hashes the pieces the receiver hands it; joined when the digest is taken.
// - stream reader and hasher (transfer/send/stream_sender.cpp): per outgoing
//   stream, the reader of the receiver's answers (joined when the attempt
//   ends) and the hasher that hashes the next files ahead (joined when the
//   stream ends).
// - pairing offered by a sender (transfer/pairing/offer.cpp): detached,
//   holds its own handle, ends within the pairing's time limits; one at a time.
//
// The shells (shell/)
// - headless: the main thread reads standard input (line_input.h); the
//   output queue's writer (output_queue.h) and the device-list throttle
//   (shell/common/newest_throttle.h) are members of the shell, joined when it
//   is destroyed.
// - window: GTK's main loop on the main thread, the only one that touches
//   GTK or WebKit (shell/window/main_thread.h); dialog commands run as tasks
//   (app/command_bridge.cpp, Runs::Task, one detached thread each, ending
//   with the reply) and dropped folders are described on a detached thread.
// - command line: the main thread runs the subcommand; `ondira receive`
//   starts the listener, the firewall and discovery as above.
#pragma once
