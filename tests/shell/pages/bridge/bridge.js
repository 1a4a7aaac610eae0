// Reports what the bridge did by saving it as the device name: the test
// reads settings.json. Stages let the test act between steps.
(async () => {
  const b = window.__ONDIRA__;
  const out = { bridge: typeof b, events: [], violations: 0 };
  document.addEventListener("securitypolicyviolation", () => out.violations++);
  const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
  const save = async (stage) => {
    const s = await b.invoke("get_settings");
    s.deviceName = JSON.stringify({ stage, ...out });
    await b.invoke("save_settings", { settings: s });
  };
  const until = (check) =>
    new Promise((resolve) => {
      const t = setInterval(() => check() && (clearInterval(t), resolve()), 100);
    });
  const unlisten = await b.listen("device://changed", (list) =>
    out.events.push(list.map((d) => [d.name, d.online])),
  );
  out.unlisten = typeof unlisten;
  out.incoming = [];
  out.progress = [];
  await b.listen("transfer://incoming", (t) => out.incoming.push(t.name));
  await b.listen("transfer://progress", (p) => out.progress.push(p.status));

  const pick = b.invoke("pick_files"); // a dialog opens and stays open
  out.stats = await outcome(b.invoke("get_stats")); // answered meanwhile
  out.local = await outcome(b.invoke("get_local_device"));
  out.reveal = await outcome(b.invoke("reveal_path", { path: "/nonexistent/ondira" }));
  out.unknown = await outcome(b.invoke("Get_Settings"));
  out.badArgs = await outcome(b.invoke("cancel_transfer", { id: 5 }));
  out.notObject = await outcome(b.invoke("get_stats", "x"));
  out.inlineRan = window.inlineRan === true;
  // Nothing was picked or dropped: the window sends no file at all.
  out.sendUnchosen = await outcome(b.invoke("send_file", { id: "u1", path: "/etc/hostname", deviceId: "none" }));
  await save(1);

  out.pick = await outcome(pick); // once the test has closed the dialog
  await save(1.5);
  // Nothing from outside the page's own scheme.
  out.fileFetch = await outcome(fetch("file:///etc/hostname").then((r) => r.status));
  out.remoteFetch = await outcome(fetch("http://10.0.0.1/").then((r) => r.status));
  await until(() => out.events.some((list) => list.length > 0));
  await save(2);

  // Navigation elsewhere and new windows are refused: the page stays.
  window.open("ondira://app/index.html?popup");
  location.href = "file:///etc/hostname";
  await new Promise((r) => setTimeout(r, 500));
  location.href = "http://10.0.0.1/";
  await new Promise((r) => setTimeout(r, 1500));
  out.href = location.href;
  await save(3);

  // The test answers two message boxes; the accepted file arrives.
  await until(() => out.progress.includes("completed"));
  await save(4);
  b.window.close();
})();
