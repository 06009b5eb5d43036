// The page against the real controller: `nyro serve` with its real host child, and real players
// on a virtual display of their own. The owner starts sharing from the page, reads the PIN off it,
// lets a second player in with the join request's accept button, removes a guest, and changes a
// setting that must reach the controller's settings file.
//   node e2e.js <nyro binary> [folder for the screenshot]
// Runs inside e2e.sh: a private network namespace and a virtual display with a window manager.
'use strict';
const assert = require('node:assert/strict');
const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {launch} = require('./browser');

const NYRO = process.argv[2];
const SHOTS = process.argv[3] || '';
// Generous bound for every wait: the host and players start real pipelines. Pinned to two busy
// cores, one step (from the main button to the PIN on the page) took 39 s.
const BOUND = 120000;
// The players end on their own only after the test's time limit (see CMakeLists.txt), so neither
// leaves while the test still counts on it: a first player gone would let the second in without
// the owner's answer. They still end should the test be killed before it ends them.
const PLAYER_LIFE = 600;

const children = [];
const began = Date.now();
const seconds = () => ((Date.now() - began) / 1000).toFixed(1);
// Notes a step with its time, so a slow run shows where its time went.
const step = text => console.log(`[${seconds()} s] ${text}`);
let root = '';  // the test's folder, removed at the end

// Starts a program whose output lines are kept; lineWith() waits for a line holding a text.
function start(argv, env) {
  const child = spawn(argv[0], argv.slice(1), {env, stdio: ['ignore', 'pipe', 'pipe']});
  const state = {child, argv, out: '', err: '', log: '', exited: null, waiters: []};
  children.push(state);
  const wake = () => { state.waiters = state.waiters.filter(w => !w()); };
  const note = (tag, d) => { state.log += `[${seconds()} s ${tag}] ${d}`; };
  child.stdout.on('data', d => { state.out += d; note('out', d); wake(); });
  child.stderr.on('data', d => { state.err += d; note('err', d); wake(); });
  child.on('exit', (code, signal) => { state.exited = {code, signal}; wake(); });
  const until = (check, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${argv.join(' ')}: timed out waiting for ${what}\n` +
      `stdout:\n${state.out}\nstderr:\n${state.err}`)), BOUND);
    const w = () => { if (!check()) return false; clearTimeout(timer); resolve(); return true; };
    if (!w()) state.waiters.push(w);
  });
  state.lineWith = text => until(() => state.out.includes(text), JSON.stringify(text));
  state.exit = () => until(() => state.exited !== null, 'its end');
  return state;
}

// A bare X server for the players; resolves to its display name once it takes clients.
async function playerScreen() {
  const x = start(['/usr/bin/Xvfb', '-displayfd', '1', '-screen', '0', '1280x720x24', '-nolisten', 'tcp', '-noreset', '-r'],
    process.env);
  await x.lineWith('\n');
  return ':' + x.out.trim();
}

async function main() {
  assert.ok(NYRO && fs.existsSync(NYRO), 'usage: e2e.js <nyro binary> [screenshot folder]');
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'nyro-page-e2e-'));
  const home = path.join(root, 'controller');
  fs.mkdirSync(home);
  // No sound server; every folder the controller may write to is the test's own.
  const base = {...process.env, PULSE_SERVER: 'unix:/nonexistent', HOME: root,
    XDG_CONFIG_HOME: path.join(root, 'xdg'), XDG_DATA_HOME: path.join(root, 'data')};
  const screen = await playerScreen();
  const player = (name, pin) => {
    const dir = path.join(root, name);
    fs.mkdirSync(dir);
    return start([NYRO, 'play', '127.0.0.1', '--pin', pin, '--no-prompt', '--exit-after', String(PLAYER_LIFE)],
      {...base, NYRO_HOME: dir, DISPLAY: screen});
  };

  const serve = start([NYRO, 'serve'], {...base, NYRO_HOME: home});
  await serve.lineWith('NYRO interface: http://127.0.0.1:47811/');
  step('the controller serves its page');

  const browser = await launch({timeout: BOUND});
  try {
    const context = await browser.newContext();
    // The logo intro is already seen in this browser session.
    await context.addInitScript(() => sessionStorage.setItem('nyro.intro', '1'));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await page.goto('http://127.0.0.1:47811/');
    await page.waitForFunction(() => S !== null && document.getElementById('stMode').textContent !== '' &&
      !document.getElementById('intro'), null, {timeout: BOUND});

    const guestRows = () => page.$$eval('#guests .pc.guest:not(.req)', rows => rows.length);
    const rowsAre = n => page.waitForFunction(k => document.querySelectorAll('#guests .pc.guest:not(.req)').length === k,
      n, {timeout: BOUND});

    // Sharing starts from the page's main button; the PIN shows on the page.
    await page.click('#cta');
    const pinText = await page.waitForFunction(() => {
      const m = /^(\d{3}) (\d{3})$/.exec(document.getElementById('pin').textContent);
      return m && m[1] + m[2];
    }, null, {timeout: BOUND});
    const pin = await pinText.jsonValue();
    assert.match(pin, /^\d{6}$/);
    step('sharing, PIN shown');

    // The first player pairs with that PIN and is let in: its row shows.
    const first = player('first', pin);
    await first.lineWith('@connected ');
    await rowsAre(1);
    step('the first player plays');

    // While it plays, a newcomer waits for the owner: the join request shows, accept lets it in.
    const second = player('second', pin);
    await second.lineWith('@waiting');
    step('the second player waits');
    await page.waitForSelector('#join:not([hidden])', {timeout: BOUND});
    step('the join request shows');
    assert.equal(await page.$$eval('#guests .pc.guest.req', rows => rows.length), 1);
    await page.click('#joinYes');
    await second.lineWith('@connected ');
    await rowsAre(2);
    await page.waitForSelector('#join[hidden]', {state: 'attached', timeout: BOUND});
    assert.equal(await page.$$eval('#guests .pc.guest.req', rows => rows.length), 0);
    assert.equal(await page.textContent('#playerCount'), '2/4');
    step('the second player plays');

    if (SHOTS) {
      fs.mkdirSync(SHOTS, {recursive: true});
      await page.screenshot({path: path.join(SHOTS, 'e2e-dashboard-guests.png')});
    }

    // Remove: one guest's row goes and that player ends.
    await page.click('#guests .pc.guest:not(.req) .btn.danger');
    await rowsAre(1);
    await Promise.race([first.exit(), second.exit()]);
    assert.ok((first.exited === null) !== (second.exited === null), 'exactly one player ended');
    assert.equal(await guestRows(), 1);
    step('a guest removed');

    // A switch in the settings sheet reaches the settings file.
    const settingsFile = path.join(home, 'settings.txt');
    const overlayOn = () => fs.existsSync(settingsFile) && /^overlay=1$/m.test(fs.readFileSync(settingsFile, 'utf8'));
    assert.ok(!overlayOn(), 'the overlay starts off');
    await page.click('#gear');
    await page.click('#tabs button[data-tab="stream"]');
    await page.click('.sw[data-set="overlay"]');
    await page.waitForSelector('.sw[data-set="overlay"].on', {timeout: BOUND});
    assert.ok(overlayOn(), fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile, 'utf8') : 'no settings file');

    assert.deepEqual(errors, [], 'page errors');
  } finally {
    await browser.close();
  }
  // The controller stops its children and ends on a stop signal.
  serve.child.kill('SIGTERM');
  await serve.exit();
}

// For a failed run: what every program printed, stamped with the seconds since the test began,
// and the controller's state as the page reads it.
async function transcripts() {
  let state;
  try {
    const r = await fetch('http://127.0.0.1:47811/api/state', {signal: AbortSignal.timeout(10000)});
    state = await r.text();
  } catch (e) {
    state = 'not read: ' + e.message;
  }
  return children.map(c => `--- ${c.argv.join(' ')} (${c.exited ? JSON.stringify(c.exited) : 'running'})\n${c.log}`)
    .join('\n') + `\n--- the controller's state at ${seconds()} s:\n${state}`;
}

function finish(status) {
  for (const {child: c} of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
  if (root) fs.rmSync(root, {recursive: true, force: true});
  process.exit(status);
}
main().then(() => {
  console.log('ok: the page drives the real controller');
  finish(0);
}, async e => {
  console.error('FAILED:', e && e.stack || e);
  console.error(await transcripts());
  finish(1);
});
