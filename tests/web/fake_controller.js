// A stand-in for the controller's local API: serves the page (and the intro video when given)
// and answers /api/* from a state the test sets, recording every request it receives.
'use strict';
const http = require('http');
const fs = require('fs');

const path = require('path');

// The controller's own idle state (a sample of its state JSON), with the intro off and the
// program installed so that neither covers what a test looks at.
const IDLE = fs.readFileSync(path.join(__dirname, 'fixtures', 'state_idle.json'), 'utf8');
function baseState() {
  const s = JSON.parse(IDLE);
  s.self.name = 'DESKTOP-7';
  s.settings.intro = '0';
  s.installed = true;
  return s;
}
function fixture(name) { return JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', name + '.json'), 'utf8')); }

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
    this.frameHeaders = true; // send the headers by which the controller forbids framing
    this.onPoll = null;       // called before each /api/state answer (a state changing at every poll)
  }
  set(patch) { this.state = merge(this.state, patch); }
  reset() { this.state = baseState(); this.requests = []; this.routes = {}; this.windows = []; this.failState = false; this.onPoll = null; }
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
          const head = {'Content-Type': type, 'Content-Length': Buffer.byteLength(data), 'Cache-Control': 'no-store'};
          if (this.frameHeaders) Object.assign(head, {'Content-Security-Policy': "frame-ancestors 'none'", 'X-Frame-Options': 'DENY'});
          head.Connection = 'close';
          res.writeHead(status, head);
          res.end(data);
        };
        if (req.method === 'GET' && (req.url === '/' || req.url === '/index.html')) return send(200, 'text/html; charset=utf-8', this.page);
        if (req.method === 'GET' && req.url === '/intro.mp4') return send(200, 'video/mp4', this.video);
        if (req.method === 'GET' && req.url === '/api/state') {
          if (this.onPoll) this.onPoll(this);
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

module.exports = {FakeController, baseState, merge, fixture};
