# The unit suites built for Windows and run under wine, one executable per
# floor: "<tests sub-folder>=<library>=<files, comma-separated>". The suites
# left out need what Windows has not (network namespaces, the window, a
# Linux peer in the same process), or test Linux's own half of a seam (the
# launch's /dev/null, the command line's sentences for errno values).
set(ONDIRA_WINDOWS_SUITES
  "core=ondira_core=json_record_test.cpp,result_test.cpp"
  "platform=ondira_platform=link_speed_test.cpp,secret_test.cpp,shown_text_test.cpp,socket_test.cpp,worker_pool_test.cpp"
  "store=ondira_store=coalesced_writer_test.cpp,settings_test.cpp,store_file_test.cpp"
  "transfer=ondira_transfer=channel/header_limits_test.cpp,channel/header_test.cpp,channel/progress_writer_test.cpp,channel/throughput_guard_test.cpp,channel/versions_test.cpp,crypto/primitives_test.cpp,pairing/attempts_test.cpp,receive/acceptance_budget_test.cpp,receive/windows_names_test.cpp,send/address_pin_test.cpp,send/peer_gate_test.cpp,send/rate_limiter_test.cpp"
  "discovery=ondira_discovery=dns_message_test.cpp,initials_test.cpp,mdns_responder_engine_test.cpp,reachability_test.cpp,registry_test.cpp"
  "desktop=ondira_desktop=firewall_test.cpp"
  "app=ondira_app=command_bridge_test.cpp,headless_reference_test.cpp,history_commands_test.cpp,settings_commands_test.cpp,trust_commands_test.cpp"
  "shell=ondira_shell=cli/args_test.cpp,cli/text_test.cpp,common/newest_throttle_test.cpp"
)
