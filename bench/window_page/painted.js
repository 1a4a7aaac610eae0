// Two animation frames after the first one: the first paint is on screen.
// Saving the settings is what the benchmark watches for.
requestAnimationFrame(() =>
  requestAnimationFrame(async () => {
    const b = window.__ONDIRA__;
    const s = await b.invoke("get_settings");
    s.deviceName = "painted";
    await b.invoke("save_settings", { settings: s });
  }),
);
