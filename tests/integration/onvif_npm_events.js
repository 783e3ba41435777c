// Discovery and events with the npm "onvif" package (tests/integration/npm), for the onvifd
// tests; prints one JSON object.
//
//     node onvif_npm_events.js probe SECONDS
//         Discovery.probe: the devices that answered within SECONDS (address, XAddrs).
//     node onvif_npm_events.js events HOST PORT SECONDS
//         connects a Cam without a UsernameToken and waits for the first message of its
//         'event' listener (pull point and PullMessages), at most SECONDS.
'use strict';
const path = require('path');
const onvif = require(path.join(__dirname, 'npm', 'node_modules', 'onvif'));

const [mode, ...args] = process.argv.slice(2);
const out = {};
const done = (err) => {
  if (err) out.error = String(err.message || err);
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
};

if (mode === 'probe') {
  const seconds = Number(args[0] || 8);
  out.devices = [];
  onvif.Discovery.on('error', (e) => { out.warning = String(e); });
  onvif.Discovery.probe({ timeout: seconds * 1000, resolve: false }, (err, devices) => {
    for (const d of devices || []) {
      const m = d.probeMatches.probeMatch;
      out.devices.push({ address: m.endpointReference.address, xaddrs: m.XAddrs, scopes: m.scopes });
    }
    done(err);
  });
} else {
  const [host, port, seconds] = args;
  const cam = new onvif.Cam({ hostname: host, port: Number(port), timeout: 10000, autoconnect: false });
  cam.on('error', (e) => done(e));
  cam.on('eventsError', (e) => { out.eventsError = String(e.message || e); });
  cam.connect((err) => {
    if (err) return done(err);
    cam.on('event', (message) => {
      out.topic = message.topic && message.topic._;
      const msg = message.message && message.message.message;
      out.source = msg && msg.source && msg.source.simpleItem && msg.source.simpleItem.$;
      out.data = msg && msg.data && msg.data.simpleItem && msg.data.simpleItem.$;
      out.propertyOperation = msg && msg.$ && msg.$.PropertyOperation;
      done();
    });
  });
  setTimeout(() => done(new Error(`no event in ${seconds} s`)), Number(seconds || 60) * 1000);
}
