const w = window.__ONDIRA__ && window.__ONDIRA__.window;
if (w) {
  document.getElementById("min").onclick = () => w.minimize();
  document.getElementById("max").onclick = () => w.toggleMaximize();
  document.getElementById("close").onclick = () => w.close();
}
