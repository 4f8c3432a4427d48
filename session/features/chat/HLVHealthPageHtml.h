/*
 * Shows the host's health data as two tables of keys and values and offers five buttons that call
 * back into the window. The window calls one of the two global update functions with a JSON text,
 * and each hands it to fill, which rebuilds its own table. In the other direction the web channel
 * supplies the object app, which the buttons and the error report use. The script calls pageReady
 * last, once app is set and the buttons have their handlers.
 */
#pragma once
// The health window's page ("healthCheckWithUI"). It shows the host's texts as text only and
// talks to the window through the bridge object "app".
namespace session {

// The text is parsed before the table is cleared, so a text that is not JSON leaves the old rows
// standing and is reported through app, if that is set. Nested objects are flattened to one row
// per leaf: {"cpu": {"load": 12}} gives the key "cpu / load" with the value 12, while an array
// stays one value, written as JSON. The policy needs 'unsafe-inline' for the script below and qrc:
// for qwebchannel.js.
inline constexpr const char* kHealthPageHtml = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline' qrc:; style-src 'unsafe-inline'">
<title>Health</title>
<style>
body { font-family: sans-serif; margin: 12px; color: #222; }
h2 { font-size: 14px; margin: 14px 0 6px; }
table { border-collapse: collapse; width: 100%; font-size: 12px; }
td { border-bottom: 1px solid #ddd; padding: 3px 6px; vertical-align: top; }
td.key { color: #666; width: 35%; }
.buttons button { margin: 4px 6px 4px 0; }
</style>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
</head><body>
<div class="buttons">
<button id="taskUtility">Task Manager</button>
<button id="securityUtility">Security</button>
<button id="networkUtility">Network</button>
<button id="diskUtility">Disk</button>
<button id="closeWindow">Close</button>
</div>
<h2>System</h2><table id="staticBlock"><tr><td>Waiting for the remote computer…</td></tr></table>
<h2>Now</h2><table id="dynamicBlock"></table>
<script>
var app = null;
function fill(id, text) {
  var table = document.getElementById(id);
  var data;
  try { data = JSON.parse(text); } catch (e) { if (app) app.errorLog(String(e)); return; }
  while (table.firstChild) table.removeChild(table.firstChild);
  function row(key, value) {
    var tr = document.createElement('tr');
    var k = document.createElement('td'); k.className = 'key'; k.textContent = key;
    var v = document.createElement('td');
    v.textContent = (typeof value === 'object' && value !== null) ? JSON.stringify(value) : String(value);
    tr.appendChild(k); tr.appendChild(v); table.appendChild(tr);
  }
  function walk(prefix, value) {
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
      Object.keys(value).forEach(function (k) { walk(prefix ? prefix + ' / ' + k : k, value[k]); });
    } else {
      row(prefix, value);
    }
  }
  walk('', data);
  table.setAttribute('data-updates', String(Number(table.getAttribute('data-updates') || 0) + 1));
}
function updateStaticHealthCheckBlock(text) { fill('staticBlock', text); }
function updateDynamicHealthCheckBlock(text) { fill('dynamicBlock', text); }
new QWebChannel(qt.webChannelTransport, function (channel) {
  app = channel.objects.app;
  document.getElementById('taskUtility').onclick = function () { app.openTaskUtility(); };
  document.getElementById('securityUtility').onclick = function () { app.openSecurityUtility(); };
  document.getElementById('networkUtility').onclick = function () { app.openNetworkUtility(); };
  document.getElementById('diskUtility').onclick = function () { app.openDiskUtility(); };
  document.getElementById('closeWindow').onclick = function () { app.closeSystemInfoWindow(); };
  app.pageReady();
});
</script>
</body></html>
)html";

}  // namespace session
