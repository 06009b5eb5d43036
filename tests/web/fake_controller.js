// A stand-in for the controller's local API: serves the page (and the intro video when given)
// and answers /api/* from a state the test sets, recording every request it receives.
'use strict';
const http = require('http');
const fs = require('fs');

function baseState() {
  return {
    self: {name: 'DESKTOP-7', ip: '192.168.1.44', port: 47810},
    host: {running: false, pin: '', client: '', w: 0, h: 0, fps: 0, encoder: '', out_fps: 0.0, mbps: 0.0, error: '', elapsed: 0,
      guests: [], requests: [], target: '', link: '', link_state: '', link_edge: ''},
    play: {running: false, connected: false, target: '', w: 0, h: 0, fps: 0, now_fps: 0.0, mbps: 0.0, latency: 0.0, decode: 0.0, net: 0.0,
      lost: 0, need_pin: false, waiting: false, error: '', elapsed: 0},
    hosts: [],
    settings: {accent: 'c9f02e', theme: 'dark', lang: 'ar', name: '', intro: '0', gamepad: '1', rumble: '1', swap_ab: '0', swap_xy: '0',
      quit_combo: 'start_back_lb_rb', quit_hold: '1000', key_quit: 'Q', key_full: 'F', key_mouse: 'M', capture_keys: '1', res: '', fps: '',
      bitrate: '', codec: 'auto', fullscreen: '1', audio: '1', overlay: '0', adaptive: '1', clipboard: '1', mic: '0', full_color: '0',
      autostart_host: '0', run_at_login: '0', match_res: '0', virtual_display: '0', mic_device: 'CABLE Input',
      relay_server: 'relay.example.net:47820', cloud_server: 'cloud.example.net:47821',
      cloud_key: '3c1f9a0e7b2d4c6a8e5f1b3d7a9c0e2f4b6d8a1c3e5f7a9b0d2c4e6f8a1b3c5d', friends_can_join: '1', stay_online: '1',
      share_exe: '', share_title: ''},
    paired: [],
    cloud: {status: 'off'},
    offer: '',
    update: {current: '0.7.0', available: '', state: '', progress: 0},
    installed: true,
  };
}

// Deep merge of plain objects (arrays and values replace).
function merge(a, b) {
  if (!b || typeof b !== 'object' || Array.isArray(b)) return b;
  const out = Object.assign({}, a);
  for (const k of Object.keys(b)) {
    out[k] = a && typeof a[k] === 'object' && !Array.isArray(a[k]) && a[k] !== null ? merge(a[k], b[k]) : b[k];
  }
  return out;
}

class FakeController {
  constructor(pagePath, videoPath) {
    this.page = fs.readFileSync(pagePath);
    this.video = videoPath ? fs.readFileSync(videoPath) : Buffer.alloc(0);
    this.state = baseState();
    this.windows = [];
    this.requests = [];       // every request: {method, path, body, origin, type, length}
    this.routes = {};         // path -> function(form) returning a body object (default: the state)
    this.failState = false;   // answer /api/state with something that is not JSON
  }
  set(patch) { this.state = merge(this.state, patch); }
  reset() { this.state = baseState(); this.requests = []; this.routes = {}; this.windows = []; this.failState = false; }
  posts(path) { return this.requests.filter(r => r.method === 'POST' && (!path || r.path === path)); }
  gets(path) { return this.requests.filter(r => r.method === 'GET' && r.path === path); }
  start() {
    this.server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', c => chunks.push(c));
      req.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        this.requests.push({method: req.method, path: req.url, body: body, origin: req.headers.origin || null,
          type: req.headers['content-type'] || null, length: Buffer.byteLength(body), at: Date.now()});
        const send = (status, type, data) => {
          res.writeHead(status, {'Content-Type': type, 'Content-Length': Buffer.byteLength(data), 'Cache-Control': 'no-store', Connection: 'close'});
          res.end(data);
        };
        if (req.method === 'GET' && (req.url === '/' || req.url === '/index.html')) return send(200, 'text/html; charset=utf-8', this.page);
        if (req.method === 'GET' && req.url === '/intro.mp4') return send(200, 'video/mp4', this.video);
        if (req.method === 'GET' && req.url === '/api/state') {
          if (this.failState) return send(200, 'text/plain', 'not json');
          return send(200, 'application/json; charset=utf-8', JSON.stringify(this.state));
        }
        if (req.method === 'GET' && req.url === '/api/windows') return send(200, 'application/json; charset=utf-8', JSON.stringify(this.windows));
        if (req.method === 'POST' && req.url.startsWith('/api/')) {
          const form = Object.fromEntries(new URLSearchParams(body));
          const route = this.routes[req.url];
          if (req.url === '/api/settings' && !route) {
            for (const [k, v] of Object.entries(form)) if (k in this.state.settings) this.state.settings[k] = v.trim();
          }
          const out = route ? route(form, this) : this.state;
          return send(200, 'application/json; charset=utf-8', typeof out === 'string' ? out : JSON.stringify(out));
        }
        send(404, 'text/plain', 'not found');
      });
    });
    return new Promise(r => this.server.listen(0, '127.0.0.1', () => { this.port = this.server.address().port; r(this); }));
  }
  stop() { return new Promise(r => this.server.close(r)); }
}

module.exports = {FakeController, baseState, merge};
