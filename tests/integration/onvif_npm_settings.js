// Changes settings with the npm "onvif" package (tests/integration/npm) for the onvifd tests:
// connects, sets the main encoder's quality, frame rate and bit rate, sets brightness and
// contrast, lists the users, and prints one JSON object with what each call answered.
//
//     node onvif_npm_settings.js HOST PORT USER PASSWORD QUALITY FPS BRIGHTNESS
'use strict';
const path = require('path');
const { Cam } = require(path.join(__dirname, 'npm', 'node_modules', 'onvif'));

const [host, port, user, password, quality, fps, brightness] = process.argv.slice(2);
const out = {};
const cam = new Cam({ hostname: host, port: Number(port), timeout: 10000, autoconnect: false, username: user,
  password });
const done = (err) => {
  if (err) out.error = String(err.message || err);
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
};
cam.on('error', (e) => done(e));
cam.connect((err) => {
  if (err) return done(err);
  cam.setVideoEncoderConfiguration({
    token: 'mainVideoStream_Encoder_Token', name: 'main', useCount: 1, encoding: 'H264',
    resolution: { width: 1920, height: 1080 }, quality: Number(quality),
    rateControl: { frameRateLimit: Number(fps), encodingInterval: 1, bitrateLimit: 3000 },
    H264: { govLength: 50, profile: 'Main' }, sessionTimeout: 'PT60S',
  }, (e1, cfg) => {
    out.encoder = e1 ? { error: String(e1.message || e1) } : { quality: cfg && cfg.quality };
    cam.setImagingSettings({ token: 'VideoStream', brightness: Number(brightness), contrast: 3 }, (e2) => {
      out.imaging = e2 ? { error: String(e2.message || e2) } : { ok: true };
      cam.getUsers((e3, users) => {
        out.users = e3 ? { error: String(e3.message || e3) } : users;
        done();
      });
    });
  });
});
setTimeout(() => done(new Error('no answer in 60 s')), 60000);
