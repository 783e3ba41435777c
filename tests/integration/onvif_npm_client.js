// An ONVIF client made with the npm "onvif" package (tests/integration/npm), for the onvifd
// tests: connects, lists the media profiles, asks each profile's RTSP address and the first
// profile's snapshot address, and prints one JSON object.
//
//     node onvif_npm_client.js HOST PORT USER PASSWORD [SECONDS]
//
// USER "-" sends no UsernameToken; SECONDS (default 60) bounds the whole run, after which the
// object carries an error.
'use strict';
const path = require('path');
const { Cam } = require(path.join(__dirname, 'npm', 'node_modules', 'onvif'));

const [host, port, user, password, seconds] = process.argv.slice(2);
const limit = Number(seconds || 60);
const options = { hostname: host, port: Number(port), timeout: 10000, autoconnect: false };
if (user !== '-') {
  options.username = user;
  options.password = password;
}
const out = { profiles: [], streams: {}, media2: false };
const cam = new Cam(options);
cam.on('warning', (w) => { out.warning = String(w); });
const done = (err) => {
  if (err) out.error = String(err.message || err);
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
};
cam.on('error', (e) => done(e));
cam.connect((err) => {
  if (err) return done(err);
  out.media2 = Boolean(cam.media2Support);
  out.profiles = (cam.profiles || []).map((p) => p.$.token);
  const tokens = out.profiles.slice();
  const next = () => {
    const token = tokens.shift();
    if (token === undefined) {
      return cam.getSnapshotUri({ profileToken: out.profiles[0] }, (e, res) => {
        if (e) return done(e);
        out.snapshot = res.uri;
        done();
      });
    }
    cam.getStreamUri({ protocol: 'RTSP', profileToken: token }, (e, res) => {
      if (e) return done(e);
      out.streams[token] = res.uri;
      next();
    });
  };
  next();
});
setTimeout(() => done(new Error(`no answer in ${limit} s`)), limit * 1000);
