// A PTZ client made with the npm "onvif" package (tests/integration/npm), for the onvifd
// tests: connects, then reads one JSON command a line from standard input and answers each
// with one JSON line, so a test can look at the camera between the steps.
//
//     node onvif_npm_ptz.js HOST PORT USER PASSWORD
//
// A command is {"op": <Cam method>, "args": {...}}; the answer is {"ok": true, "ms": <time
// taken>, "result": ...} or {"ok": false, "error": <text>}. The first line printed is the
// connection's answer, {"ok": true, "profile": <token>} or an error.
'use strict';
const path = require('path');
const readline = require('readline');
const { Cam } = require(path.join(__dirname, 'npm', 'node_modules', 'onvif'));

const [host, port, user, password] = process.argv.slice(2);
const options = { hostname: host, port: Number(port), timeout: 10000, autoconnect: false };
if (user !== '-') {
  options.username = user;
  options.password = password;
}
const say = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const cam = new Cam(options);
cam.on('error', (e) => { say({ ok: false, error: String(e.message || e) }); process.exit(0); });
cam.connect((err) => {
  if (err) {
    say({ ok: false, error: String(err.message || err) });
    process.exit(0);
  }
  say({ ok: true, profile: cam.activeSource && cam.activeSource.profileToken });
  const rl = readline.createInterface({ input: process.stdin });
  const queue = [];
  let busy = false;
  const next = () => {
    if (busy || queue.length === 0) return;
    busy = true;
    const cmd = queue.shift();
    const start = Date.now();
    const fn = cam[cmd.op];
    if (typeof fn !== 'function') {
      say({ ok: false, error: 'no such operation ' + cmd.op });
      busy = false;
      return next();
    }
    fn.call(cam, cmd.args || {}, (e, result) => {
      if (e) say({ ok: false, error: String(e.message || e), ms: Date.now() - start });
      else say({ ok: true, ms: Date.now() - start, result: result === undefined ? null : result });
      busy = false;
      next();
    });
  };
  rl.on('line', (line) => {
    if (!line.trim()) return;
    queue.push(JSON.parse(line));
    next();
  });
  rl.on('close', () => {
    const wait = () => (busy || queue.length ? setTimeout(wait, 50) : process.exit(0));
    wait();
  });
});
