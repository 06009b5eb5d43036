// Browser tests of the control centre's page: the page runs in chromium against a fake controller
// (fake_controller.js) whose state each test sets, and every request the page sends is recorded.
//   node run.js [screenshot folder]
'use strict';
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {FakeController, fixture} = require('./fake_controller');
const {launch} = require('./browser');

const SOURCE = path.resolve(__dirname, '../../src/ui/page');
const PAGE = path.join(SOURCE, 'index.html');
const VIDEO = path.join(SOURCE, 'intro.mp4');
const SHOTS = process.argv[2] || '';
const BOUND = 45000;  // generous bound for every wait: a loaded two-core machine is slow

const tests = [];
function test(name, fn) { tests.push({name, fn}); }

let browser, context = null;
const open_servers = [];

// Waits until check() holds (re-checked every 20 ms), failing after `bound` ms.
async function eventually(check, what, bound = BOUND) {
  const end = Date.now() + bound;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + (what || check.toString()));
    await new Promise(r => setTimeout(r, 20));
  }
}

// Opens the page against a fresh fake controller (a fresh origin, so fresh storage) and waits
// for the first drawn state unless the clock is faked.
async function open(opts = {}) {
  const fc = await new FakeController(PAGE, VIDEO).start();
  open_servers.push(fc);
  if (opts.state) fc.set(opts.state);
  if (opts.before) opts.before(fc);
  if (opts.windows) fc.windows = opts.windows;
  if (!context) context = await browser.newContext();
  const page = await context.newPage();
  page.errors = [];
  if (process.env.NYRO_WEB_CONSOLE) page.on('console', m => console.log('console:', m.text()));
  page.on('pageerror', e => page.errors.push(e.message));
  if (opts.viewport) await page.setViewportSize(opts.viewport);
  if (opts.init) await page.addInitScript(opts.init);
  if (opts.clock) {
    // The page's time moves only when the test moves it. It starts a second before the time
    // asked for, which may be earlier than now (noon today, run in the afternoon).
    const at = opts.clockAt || Date.now() + 1000;
    await page.clock.install({time: at - 1000});
    await page.clock.pauseAt(at);
  }
  await page.goto(`http://127.0.0.1:${fc.port}/`);
  if (!opts.clock && opts.wait !== false) await drawn(page);
  return {fc, page, url: `http://127.0.0.1:${fc.port}`};
}
async function drawn(page) {
  await page.waitForFunction(() => S !== null && document.getElementById('stMode').textContent !== '' && !document.getElementById('intro'),
    null, {timeout: BOUND});
}
const text = (page, sel) => page.$eval(sel, e => e.textContent);
// Waits until the element's text equals the wanted text.
async function textIs(page, sel, want) {
  try {
    await page.waitForFunction(([s, w]) => { const e = document.querySelector(s); return e && e.textContent === w; }, [sel, want], {timeout: BOUND});
  } catch (e) {
    assert.equal(await text(page, sel), want, sel);
  }
}
// Every POST the page sent kept within the controller's rules.
function checkPosts(fc, url) {
  for (const r of fc.posts()) {
    assert.equal(r.origin, url, 'Origin of ' + r.path);
    assert.equal(r.type, 'application/x-www-form-urlencoded', 'Content-Type of ' + r.path);
    assert.ok(r.length < 4096, 'body of ' + r.path + ' is ' + r.length + ' bytes');
  }
}
const bodies = (fc, p) => fc.posts(p).map(r => r.body);

// ---------------------------------------------------------------------------------------------

const streamingHost = {
  host: {running: true, pin: '482913', client: '192.168.1.50:51000', w: 1920, h: 1080, fps: 60, encoder: 'NVIDIA NVENC HEVC Encoder MFT',
    out_fps: 59.9, mbps: 24.5, elapsed: 3725,
    guests: [{token: '11', ip: '192.168.1.50', name: 'Steam Deck', kbm: false, owner: true, net: false},
      {token: '12', ip: '10.0.0.9', name: 'Laptop', kbm: true, owner: false, net: true}],
    requests: [{token: '21', ip: '192.168.1.77', name: 'Sara', net: false}], link: 'NYRO-4K2M-9QZT-7HXW-C3PD-8RNV-JB', link_state: 'on', link_edge: 'relay:203.0.113.7:47820'},
};

test('dashboard figures, gauge, PIN and players follow the host state', async () => {
  const {fc, page} = await open({state: streamingHost});
  await textIs(page, '#pin', '482 913');
  const got = await page.evaluate(() => ({
    gVal: gVal.textContent, gLbl: gLbl.textContent, gTag: gTag.textContent, arc: gArc.getAttribute('stroke-dashoffset'),
    glow: gGlow.getAttribute('stroke-dashoffset'), dFps: dFps.textContent, dMbps: dMbps.textContent, dRes: dRes.textContent,
    dTarget: dTarget.textContent, targetDim: dTarget.classList.contains('dim'), clock: document.getElementById('clock').textContent, count: playerCount.textContent,
    b1: b1V.textContent, b2: b2V.textContent, b3: b3V.textContent, w2: b2.style.width, conn: stConn.textContent,
    rows: Array.from(document.querySelectorAll('#guests .pc')).map(r => [r.classList.contains('req'), r.querySelector('b').textContent, r.querySelector('small').textContent]),
    join: join.hidden, joinName: joinName.textContent, chip: chipText.textContent, dot: chipDot.classList.contains('on'),
  }));
  assert.deepEqual(got, {
    gVal: '60', gLbl: 'يبث الحين', gTag: 'NVENC HEVC', arc: '0.3', glow: '0.3', dFps: '60fps', dMbps: '24.5Mbps', dRes: '1920×1080',
    dTarget: '60 FPS', targetDim: false, clock: '01:02:05', count: '2/4', b1: '24.5Mbps', b2: '100%', b3: '60fps', w2: '99.8%',
    conn: '2 لاعبين',
    rows: [[true, 'Sara', '192.168.1.77  ·  يبي ينضم'], [false, 'Steam Deck', '192.168.1.50  ·  صاحب الجهاز'],
      [false, 'Laptop', '🌐 عن طريق الإنترنت  ·  ضيف']],
    join: false, joinName: 'Sara', chip: 'طلب انضمام', dot: true,
  });

  // A stopped host keeps no PIN on show, and a PIN starting with zero keeps its zero.
  fc.set({host: {running: false, client: '', requests: [], guests: []}});
  await textIs(page, '#pin', '— — —');
  await textIs(page, '#gVal', '—');
  await textIs(page, '#b1V', '—');
  assert.equal(await text(page, '#clock'), '00:00:00');
  assert.equal(await text(page, '#guests'), 'ابدأ البث عشان تقدر أنت وربعك تتصلون من أي جهاز.');
  fc.set({host: {running: true, pin: '012345'}});
  await textIs(page, '#pin', '012 345');
  assert.equal(await text(page, '#guests'), 'ما فيه أحد متصل. افتح NYRO على أي جهاز ثاني واضغط "ابدأ اللعب".');
});

// Every guest and request row of a full players card, and the note under it, can be brought
// fully into sight; a row kept in a scroll area shows a scrollbar, so it is visible that more exist.
test('full players card: every row and the note can be seen', async () => {
  const guests = [1, 2, 3, 4].map(i => ({token: 'g' + i, ip: '192.168.1.5' + i, name: 'Guest ' + i, kbm: false, owner: i === 1, net: i === 4}));
  for (const viewport of [{width: 1440, height: 900}, {width: 420, height: 900}]) {
    for (const theme of ['light', 'dark']) {
      for (const lang of ['en', 'ar']) {
        const {page} = await open({viewport, state: Object.assign({}, streamingHost, {settings: {lang, theme},
          host: Object.assign({}, streamingHost.host, {guests})})});
        await page.waitForFunction(() => document.querySelectorAll('#guests .pc').length === 5 && hostFoot.textContent !== '', null, {timeout: BOUND});
        const where = `${viewport.width}x${viewport.height} ${theme} ${lang}`;
        const faults = await page.evaluate(() => {
          const out = [];
          const items = [...document.querySelectorAll('#guests .pc'), hostFoot];
          for (const e of items) {
            e.scrollIntoView({block: 'nearest', inline: 'nearest'});
            const r = e.getBoundingClientRect();
            const name = e.id || e.querySelector('b').textContent;
            if (r.height < 1) out.push(name + ': not drawn');
            if (r.top < -0.5 || r.bottom > innerHeight + 0.5) out.push(name + ': outside the window');
            for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
              const st = getComputedStyle(a);
              if (st.overflowY === 'visible') continue;
              const c = a.getBoundingClientRect();
              if ((st.overflowY === 'hidden' || st.overflowY === 'clip') && a.scrollTop > 0) out.push(name + ': hidden by ' + (a.id || a.className));
              if (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) out.push(name + ': cut by ' + (a.id || a.className));
              if (a.scrollHeight > a.clientHeight + 1 && a.offsetWidth - a.clientWidth === 0) out.push(name + ': in a scroll area with no scrollbar (' + (a.id || a.className) + ')');
            }
          }
          return out;
        });
        assert.deepEqual(faults, [], where);
        if (SHOTS) {
          fs.mkdirSync(SHOTS, {recursive: true});
          await page.evaluate(() => window.scrollTo(0, 0));
          await page.screenshot({path: path.join(SHOTS, `players-full-${viewport.width}-${theme}-${lang}.png`), fullPage: true});
        }
        await page.close();
      }
    }
  }
});

test('player gauge: latency text, label and arc', async () => {
  const {fc, page} = await open({init: () => localStorage.setItem('nyro.role', 'play'),
    state: {settings: {lang: 'en'}, play: {running: true, connected: true, target: '192.168.1.44:47810', fps: 120, now_fps: 119.6, mbps: 31.2, decode: 2.4, net: 3.1, lost: 5, elapsed: 61}}});
  const cases = [
    // latency, value, label, arc offset (207 × (1 − fraction))
    [7.94, '7.9', 'Excellent', '41.1'],
    [12.0, '12', 'Good', '62.1'],
    [25, '25', 'High', '129.4'],
    [40, '40', 'High', '194.6'],
    [95, '95', 'High', '194.6'],
  ];
  for (const [lat, val, lbl, off] of cases) {
    fc.set({play: {latency: lat}});
    await textIs(page, '#gVal', val);
    assert.equal(await text(page, '#gLbl'), lbl, 'label at ' + lat);
    assert.equal(await page.$eval('#gArc', e => e.getAttribute('stroke-dashoffset')), off, 'arc at ' + lat);
  }
  assert.equal(await text(page, '#stConn'), '192.168.1.44');
  assert.equal(await text(page, '#dFps'), '120fps');
  assert.equal(await text(page, '#b3V'), '5');
  fc.set({play: {connected: false}});
  await textIs(page, '#gLbl', 'Connecting…');
  assert.equal(await text(page, '#gVal'), '—');
});

test('chart and sparklines: points and axis marks from the sampled history', async () => {
  const {fc, page} = await open({clock: true, state: {host: {running: true, client: 'x', fps: 60, out_fps: 60, mbps: 10}}});
  const step = async ms => { await page.clock.runFor(ms); };
  await step(100);
  await page.waitForFunction(() => S !== null, null, {timeout: BOUND});
  // The first sample is taken at the first poll; one more a second later makes a line.
  assert.equal(await page.$eval('#idle', e => e.hidden), false);
  assert.equal(await text(page, '#y3'), '—');
  fc.set({host: {mbps: 20}});
  for (let i = 0; i < 40 && await page.evaluate(() => H.main.length) < 2; i++) await step(250);
  await page.waitForFunction(() => !document.getElementById('idle').hidden === false, null, {timeout: BOUND});
  const got = await page.evaluate(() => ({main: H.main.slice(), line: chLine.getAttribute('d'), fill: chFill.getAttribute('d'),
    y: [y1.textContent, y2.textContent, y3.textContent], spark: spMbps.getAttribute('d')}));
  assert.deepEqual(got.main, [10, 20]);
  // max = 1.25 × 20 = 25; x = (i + 60 − 2) × 300 / 59; y = 110 − 1 − v / 25 × 108
  assert.equal(got.line, 'M294.9 65.8 L300.0 22.6');
  assert.equal(got.fill, 'M294.9 65.8 L300.0 22.6 L300.0 110.0 L294.9 110.0 Z');
  assert.deepEqual(got.y, ['8.3', '17', '25']);
  // Sparkline: width 100, height 34, 24 slots, margin 4.
  assert.equal(got.spark, 'M95.7 19.6 L100.0 9.2');
  // Small values get a scale of their own (1.25 × the largest, at least 0.001): a steady 0.5 Mbps
  // stream stands at four fifths of the height, not flattened near the bottom.
  for (const [values, y, line] of [[[0.5, 0.5], ['0.2', '0.4', '0.6'], 'M294.9 22.6 L300.0 22.6'],
    [[0.4, 0.8], ['0.3', '0.7', '1.0'], 'M294.9 65.8 L300.0 22.6'], [[0, 0], ['0.0', '0.0', '0.0'], 'M294.9 109.0 L300.0 109.0']]) {
    const zero = await page.evaluate(v => { drawChart(v); return {y: [y1.textContent, y2.textContent, y3.textContent], line: chLine.getAttribute('d')}; }, values);
    assert.deepEqual(zero, {y, line}, String(values));
  }
  // Not live at a sampling moment: the history empties and the chart goes idle again.
  fc.set({host: {client: ''}});
  for (let i = 0; i < 40 && await page.evaluate(() => H.main.length) > 0; i++) await step(250);
  await page.waitForFunction(() => !document.getElementById('idle').hidden, null, {timeout: BOUND});
  assert.equal(await page.$eval('#spFps', e => e.getAttribute('d')), 'M0.0 30.0 L100.0 30.0');
});

test('link row, footer and notice bar', async () => {
  const {fc, page} = await open({state: {settings: {lang: 'en'}, host: {running: true, link_state: 'on', link: 'https://quiet-fox.trycloudflare.com/#k=abc', link_edge: 'relay:1.2.3.4:47820'}}});
  const cases = [
    [{link: 'https://quiet-fox.trycloudflare.com/#k=abc', link_edge: 'relay:1.2.3.4:47820'}, '🔒 quiet-fox.trycloudflare.com  ·  via your server'],
    [{link: 'https://quiet-fox.trycloudflare.com/#k=abc', link_edge: 'fra12'}, '🔒 quiet-fox.trycloudflare.com  ·  FRA'],
    [{link: 'nyro://relay.example.net/#c=1&r=2', link_edge: ''}, '🔒 relay.example.net'],
    [{link: 'NYRO-4K2M-9QZT', link_edge: ''}, 'NYRO-4K2M-9QZT'],
    [{link_state: 'starting', link: ''}, 'Preparing the code…'],
    [{link_state: '', link: ''}, 'Send a friend a code to play with you from home'],
  ];
  for (const [h, want] of cases) {
    fc.set({host: Object.assign({link_state: 'on'}, h)});
    await textIs(page, '#linkText', want);
  }
  assert.equal(await page.$eval('#linkMake', e => e.hidden), false);

  const missing = 'cloudflared is not installed. On Debian 12 install the Debian package Cloudflare makes (from pkg.cloudflare.com); Debian\'s own archive has none.';
  fc.set({host: {link_state: 'error: cloudflared is not installed (on Debian 12 install the Debian package Cloudflare makes)'}});
  await textIs(page, '#hostFoot', 'Could not open the link: ' + missing);
  assert.equal(await page.$eval('#hostFoot', e => e.classList.contains('warn')), true);
  // An unreachable relay is named by its address, then what the tunnel tried next said.
  const relayDown = 'error:the relay server 203.0.113.7:47820 could not be reached (the relay server 203.0.113.7:47820 did not answer (is UDP 47820 open?)); ';
  fc.set({host: {link_state: relayDown + 'cloudflared, tried next, is not installed (on Debian 12 install the Debian package Cloudflare makes)'}});
  await textIs(page, '#hostFoot', 'Could not open the link: Could not reach the relay server 203.0.113.7:47820 (the "Relay server" setting). ' + missing);
  fc.set({host: {link_state: relayDown + 'Cloudflare did not open a tunnel (is the internet reachable?)'}});
  await textIs(page, '#hostFoot', 'Could not open the link: Could not reach the relay server 203.0.113.7:47820 (the "Relay server" setting). Cloudflare did not open a tunnel (is the internet reachable?)');
  fc.set({settings: {lang: 'ar'}});
  await textIs(page, '#hostFoot', 'ما قدرنا نفتح الرابط: ما قدرنا نوصل لسيرفر الترحيل 203.0.113.7:47820 (إعداد "سيرفر الترحيل"). Cloudflare did not open a tunnel (is the internet reachable?)');
  if (SHOTS) {
    fs.mkdirSync(SHOTS, {recursive: true});
    await page.screenshot({path: path.join(SHOTS, 'link-relay-down-ar.png')});
  }
  fc.set({settings: {lang: 'en'}});
  await textIs(page, '#hostFoot', 'Could not open the link: Could not reach the relay server 203.0.113.7:47820 (the "Relay server" setting). Cloudflare did not open a tunnel (is the internet reachable?)');
  if (SHOTS) await page.screenshot({path: path.join(SHOTS, 'link-relay-down-en.png')});
  fc.set({host: {link_state: '', client: 'x', target: 'missing'}, settings: {share_exe: 'game.x86_64', share_title: 'Game'}});
  await textIs(page, '#hostFoot', 'The chosen game is not visible (closed or minimised). Players see black until it is back.');

  const notices = [
    [{update: {available: '0.8.0', state: 'downloading', progress: 0.456}}, 'Updating… 46%', [true, true]],
    [{update: {available: '0.8.0', state: 'error: bad signature'}}, 'Update failed:  bad signature', [false, true]],
    [{update: {available: '0.8.0', state: ''}}, 'NYRO 0.8.0 is ready, signed and verified.', [false, true]],
    [{update: {available: ''}, installed: false}, 'NYRO is running from a loose file. Install it for shortcuts and automatic updates (no root rights needed).', [false, false]],
  ];
  for (const [s, want, [goHidden, laterHidden]] of notices) {
    fc.set(s);
    await textIs(page, '#noticeText', want);
    assert.equal(await page.$eval('#notice', e => e.hidden), false);
    assert.equal(await page.$eval('#noticeGo', e => e.hidden), goHidden, want);
    assert.equal(await page.$eval('#noticeLater', e => e.hidden), laterHidden, want);
  }
  // "Later" puts the install notice off for the session; a missing "installed" shows none.
  await page.click('#noticeLater');
  await page.waitForFunction(() => document.getElementById('notice').hidden, null, {timeout: BOUND});
  assert.equal(await page.evaluate(() => sessionStorage.getItem('nyro.dismiss.install')), '1');
  const other = await open();
  other.fc.state.installed = undefined;
  other.fc.set({settings: {lang: 'en'}});
  await textIs(other.page, '#stMode', 'Gaming PC');
  assert.equal(await other.page.$eval('#notice', e => e.hidden), true);
});

// The controller refuses to install or update while a stream runs (both restart it); the notice
// says why, in the page's language, with a person's click on the install button.
test('install and update refused during a stream say why', async () => {
  const refusal = 'a stream is running: end it first, since installing or updating restarts NYRO';
  const said = {
    en: 'A stream is running. End it first: installing or updating restarts NYRO, which would cut it off.',
    ar: 'فيه بث شغّال الحين. وقّفه أول، لأن التثبيت والتحديث يعيدون تشغيل NYRO ويقطعون البث.',
  };
  for (const lang of ['en', 'ar']) {
    const {fc, page, url} = await open({state: Object.assign({installed: false, settings: {lang}}, streamingHost)});
    fc.routes['/api/install'] = () => ({installed: false, error: refusal});
    await page.waitForFunction(() => !document.getElementById('noticeGo').hidden, null, {timeout: BOUND});
    await page.click('#noticeGo');
    await textIs(page, '#noticeText', said[lang]);
    assert.equal(bodies(fc, '/api/install').length, 1);

    fc.routes['/api/update'] = (form, c) => { c.set({update: {available: '0.8.0', state: 'error:' + refusal}}); return c.state; };
    fc.set({update: {available: '0.8.0', state: ''}});
    await textIs(page, '#noticeText', lang === 'en' ? 'NYRO 0.8.0 is ready, signed and verified.' : 'NYRO 0.8.0 جاهز، موقّع ومتحقق منه.');
    await page.click('#noticeGo');
    await textIs(page, '#noticeText', (lang === 'en' ? 'Update failed:' : 'التحديث فشل:') + ' ' + said[lang]);
    assert.equal(await page.$eval('#noticeGo', e => e.hidden), false, 'the update can be asked for again');
    checkPosts(fc, url);
    if (SHOTS) await page.screenshot({path: path.join(SHOTS, 'update_refused_' + lang + '.png')});
  }
});

test('error line explains the known error texts', async () => {
  const {fc, page} = await open({state: {settings: {lang: 'en'}}});
  const cases = [
    ['the PC asked for its PIN', 'Type the PIN shown on the PC, then press "Start playing".'],
    ['wrong PIN', 'Wrong PIN. Check the PIN shown on the PC.'],
    ['the PC is already streaming to another device', 'The PC is already streaming to another device.'],
    ['lost connection to the PC', 'Lost connection to the PC.'],
    ['the PC owner declined', 'The PC owner declined your request to join.'],
    ['relay: the link is no longer valid', 'This link has ended or changed. Ask your friend for a new one.'],
    ['cannot reach the link at all', 'Could not reach the link. Your friend may have stopped it or lost internet.'],
    ['the PC at 10.0.0.2 did not answer', 'The PC did not answer. Check that NYRO is running there as "Gaming PC" and allowed through the firewall.'],
    ['cannot open UDP port 47810', 'NYRO is already running on this device.'],
    ['no hardware decoder for HEVC', 'Could not start hardware decoding on this device.'],
    ['Wrong PIN', 'Wrong PIN'],
  ];
  for (const [e, want] of cases) {
    fc.set({host: {error: e}});
    await textIs(page, '#err', want);
    assert.equal(await page.$eval('#err', x => x.hidden), false);
  }
  fc.set({host: {error: ''}});
  await page.waitForFunction(() => document.getElementById('err').hidden, null, {timeout: BOUND});
});

// A host that ended by itself takes its players, requests and PIN off the card, and the error line
// says in the page's language that it stopped and how: by a signal or with an exit code.
test('a host that stopped by itself says so, and how, in both languages', async () => {
  const ended = {running: false, pin: '', client: '', w: 0, h: 0, fps: 0, encoder: '', out_fps: 0, mbps: 0, elapsed: 0,
    guests: [], requests: [], link: '', link_state: '', link_edge: '',
    error: 'the host stopped unexpectedly (signal 9)'};
  const said = {
    en: ['Streaming stopped unexpectedly (signal 9). Start it again to let your players back in.',
      'Streaming stopped unexpectedly (exit code 3). Start it again to let your players back in.'],
    ar: ['البث وقف فجأة (الإشارة 9). شغّله مرة ثانية عشان يرجع اللاعبين.',
      'البث وقف فجأة (رمز الخروج 3). شغّله مرة ثانية عشان يرجع اللاعبين.'],
  };
  for (const lang of ['en', 'ar']) {
    const {fc, page} = await open({state: Object.assign({settings: {lang}}, streamingHost)});
    await textIs(page, '#pin', '482 913');
    fc.set({host: ended});
    await textIs(page, '#err', said[lang][0]);
    const got = await page.evaluate(() => ({err: document.getElementById('err').hidden, join: join.hidden,
      rows: document.querySelectorAll('#guests .pc').length, pin: document.getElementById('pin').textContent}));
    assert.deepEqual(got, {err: false, join: true, rows: 0, pin: '— — —'});
    if (SHOTS) {
      fs.mkdirSync(SHOTS, {recursive: true});
      await page.screenshot({path: path.join(SHOTS, `host-stopped-${lang}.png`)});
    }
    fc.set({host: {error: 'the host stopped unexpectedly (exit code 3)'}});
    await textIs(page, '#err', said[lang][1]);
  }
});

test('main button, offer and player card send the exact requests', async () => {
  const {fc, page, url} = await open({state: {settings: {lang: 'en'}}});
  // Role host: start.
  await page.click('#cta');
  await eventually(() => fc.posts('/api/host/start').length === 1, 'host start');
  assert.equal(fc.posts('/api/host/start')[0].body, '');

  // Role play with nothing typed or found: the page's own "bad address", no request.
  await page.click('#seg button[data-role="play"]');
  await eventually(() => fc.posts('/api/discover').length === 1, 'search at the first switch to the player role');
  await textIs(page, '#scan', 'Search');
  await page.click('#cta');
  await textIs(page, '#err', 'Pick a PC from the list or type its address. Example: 192.168.1.20');
  assert.equal(fc.posts('/api/play').length, 0);
  // A state that changes meanwhile (here the search's own answer) does not wipe it.
  fc.set({self: {name: 'Changed meanwhile'}});
  const polled = fc.gets('/api/state').length;
  await eventually(() => fc.gets('/api/state').length >= polled + 2, 'two more polls');
  await textIs(page, '#err', 'Pick a PC from the list or type its address. Example: 192.168.1.20');

  // A found PC is picked after a search; its address goes with an empty PIN.
  fc.routes['/api/discover'] = (form, c) => { c.set({hosts: [{addr: '192.168.1.60:47810', name: 'Den PC'}, {addr: '192.168.1.61:47810', name: 'Attic'}]}); return c.state; };
  await page.click('#scan');
  await page.waitForFunction(() => document.querySelectorAll('#pcs .pc.on').length === 1, null, {timeout: BOUND});
  assert.equal(await page.$eval('#pcs .pc.on small', e => e.textContent), '192.168.1.60');
  await page.click('#cta');
  await eventually(() => fc.posts('/api/play').length === 1, 'play');
  assert.equal(fc.posts('/api/play')[0].body, 'addr=192.168.1.60%3A47810&pin=');

  // The PIN box shows when asked for; a typed address wins over the picked one.
  fc.set({play: {need_pin: true, error: 'the PC asked for its PIN'}});
  await page.waitForSelector('#pinIn', {state: 'visible', timeout: BOUND});
  await page.fill('#manual', '  10.1.2.3 ');
  await page.fill('#pinIn', '482913');
  await page.click('#cta');
  await eventually(() => fc.posts('/api/play').length === 2, 'second play');
  assert.equal(fc.posts('/api/play')[1].body, 'addr=10.1.2.3&pin=482913');

  // A pasted address far longer than any address is cut so the form stays within the limit.
  await page.fill('#manual', 'A'.repeat(6000));
  await page.click('#cta');
  await eventually(() => fc.posts('/api/play').length === 3, 'third play');
  assert.equal(fc.posts('/api/play')[2].body, 'addr=' + 'A'.repeat(1000) + '&pin=482913');

  await page.fill('#manual', 'é'.repeat(800));
  await page.click('#cta');
  await eventually(() => fc.posts('/api/play').length === 4, 'fourth play');
  assert.equal(fc.posts('/api/play')[3].body, 'addr=' + '%C3%A9'.repeat(166) + '&pin=482913');

  // What cannot be a PIN the PC shows (six digits, 100000 to 999999) is not sent.
  await page.fill('#manual', '10.1.2.3');
  await page.fill('#pinIn', '012345');
  await page.click('#cta');
  await eventually(() => fc.posts('/api/play').length === 5, 'fifth play');
  assert.equal(fc.posts('/api/play')[4].body, 'addr=10.1.2.3&pin=');

  // Running: the button stops.
  fc.set({play: {running: true, need_pin: false, error: ''}});
  await textIs(page, '#cta', 'Stop playing');
  await page.click('#cta');
  await eventually(() => fc.posts('/api/play/stop').length === 1, 'play stop');

  // Offer: dismiss first, then play with the offer text and no PIN.
  fc.set({play: {running: false}, offer: 'NYRO-4K2M-9QZT-7HXW-C3PD-8RNV-JB'});
  await page.waitForSelector('#offer', {state: 'visible', timeout: BOUND});
  assert.equal(await text(page, '#offerCode'), 'NYRO-4K2M-9QZT-7HXW-C3PD-8RNV-JB');
  fc.routes['/api/offer_dismiss'] = (form, c) => { c.set({offer: ''}); return c.state; };
  const before = fc.posts().length;
  await page.click('#offerJoin');
  await eventually(() => fc.posts('/api/play').length === 6, 'play after the offer');
  const seq = fc.posts().slice(before).map(r => [r.path, r.body]);
  assert.deepEqual(seq, [['/api/offer_dismiss', ''], ['/api/play', 'addr=NYRO-4K2M-9QZT-7HXW-C3PD-8RNV-JB']]);
  await page.waitForSelector('#offer', {state: 'hidden', timeout: BOUND});

  // Enter in the PIN box does what the button does; once the box is hidden again the PIN typed
  // earlier no longer goes with a request.
  fc.set({play: {running: false, need_pin: true, error: ''}});
  await page.waitForSelector('#pinIn', {state: 'visible', timeout: BOUND});
  await page.fill('#manual', '10.1.2.3');
  await page.fill('#pinIn', '482913');
  await page.press('#pinIn', 'Enter');
  await eventually(() => fc.posts('/api/play').length === 7, 'play by Enter');
  assert.equal(fc.posts('/api/play')[6].body, 'addr=10.1.2.3&pin=482913');
  fc.set({play: {need_pin: false}});
  await page.waitForSelector('#pinIn', {state: 'hidden', timeout: BOUND});
  await page.click('#cta');
  await eventually(() => fc.posts('/api/play').length === 8, 'play without the PIN box');
  assert.equal(fc.posts('/api/play')[7].body, 'addr=10.1.2.3&pin=');
  checkPosts(fc, url);
});

test('gaming-PC card, window selector and link buttons send the exact requests', async () => {
  const windows = [{hwnd: '4194311', title: 'Terminal', exe: 'xterm', w: 800, h: 600, min: false},
    {hwnd: '4194400', title: 'Game', exe: 'Game.x86_64', w: 1920, h: 1080, min: false}];
  const {fc, page, url} = await open({windows, state: {settings: {lang: 'en'}, host: streamingHost.host}});
  await page.waitForFunction(() => document.querySelectorAll('#guests .pc').length === 3, null, {timeout: BOUND});
  // Requests, then guests: accept, decline, keyboard toggle to the opposite value, remove.
  await page.click('#guests .pc.req .btn.acc');
  await page.click('#joinNo');
  await page.click('#guests .pc:nth-child(2) .btn:not(.danger)');
  await page.click('#guests .pc:nth-child(3) .btn:not(.danger)');
  await page.click('#guests .pc:nth-child(3) .btn.danger');
  await eventually(() => fc.posts('/api/guest').length === 5, 'guest actions');
  assert.deepEqual(bodies(fc, '/api/guest'), ['action=accept&token=21&on=0', 'action=deny&token=21&on=0', 'action=kbm&token=11&on=1',
    'action=kbm&token=12&on=0', 'action=kick&token=12&on=0']);

  // The selector: whole screen, then one entry per window; the chosen program selected.
  const options = () => page.$$eval('#share option', os => os.map(o => [o.value, o.textContent, o.selected]));
  await eventually(async () => (await options()).length === 3, 'window list');
  assert.deepEqual(await options(), [['0', 'Whole screen', true], ['4194311', 'Terminal   ·   xterm', false], ['4194400', 'Game   ·   Game.x86_64', false]]);
  await page.selectOption('#share', '4194400');
  await eventually(() => fc.posts('/api/share').length === 1, 'share');
  assert.equal(fc.posts('/api/share')[0].body, 'hwnd=4194400');
  // A chosen program that is not running gets a "keep" entry, which sends nothing.
  fc.set({settings: {share_exe: 'Other.exe', share_title: 'Other Game'}});
  await eventually(async () => (await options()).length === 4, 'keep entry');
  assert.deepEqual((await options())[3], ['keep', 'Other Game  (not running)', true]);
  await page.selectOption('#share', '0');
  await page.selectOption('#share', 'keep');
  await eventually(() => fc.posts('/api/share').length === 2, 'whole screen');
  assert.equal(fc.posts('/api/share')[1].body, 'hwnd=0');

  // Link: "New code" while on, then stop; "Create code" while off.
  await textIs(page, '#linkMake', 'New code');
  await page.click('#linkMake');
  await page.click('#linkStop');
  fc.set({host: {link_state: '', link: ''}});
  await textIs(page, '#linkMake', 'Create code');
  await page.click('#linkMake');
  await eventually(() => fc.posts('/api/link').length === 3, 'link actions');
  assert.deepEqual(bodies(fc, '/api/link'), ['action=new', 'action=off', 'action=on']);
  await page.click('#seg button[data-role="play"]');
  await page.click('#seg button[data-role="host"]');
  checkPosts(fc, url);
});

test('settings controls send one setting each, cleaned and within its limit', async () => {
  const {fc, page, url} = await open({state: {settings: {lang: 'en', intro: '0', cloud_key: 'ab'}, cloud: {status: 'on', view: {user: 'sam'}}}});
  fc.routes['/api/cloud'] = (form, c) => ({error: '', state: c.state});
  await page.click('#gear');
  await page.waitForSelector('#sheet', {state: 'visible', timeout: BOUND});
  // A switch sends the opposite of what it shows; its look follows the answer only.
  fc.routes['/api/settings'] = (form, c) => c.state;  // the controller refuses: nothing changes
  await page.click('.sw[data-set="intro"]');
  await eventually(() => fc.posts('/api/settings').length === 1, 'switch');
  assert.equal(fc.posts('/api/settings')[0].body, 'intro=1');
  assert.equal(await page.$eval('.sw[data-set="intro"]', e => e.classList.contains('on')), false);
  delete fc.routes['/api/settings'];
  // Choice groups and swatches send their value.
  await page.click('.pick[data-set="theme"] button[data-v="light"]');
  await page.click('.sws[data-set="accent"] button[data-v="4f8cff"]');
  await eventually(() => fc.posts('/api/settings').length === 3, 'choices');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light' && getComputedStyle(document.documentElement).getPropertyValue('--acc').trim() === '79,140,255', null, {timeout: BOUND});
  // Drop-downs: "auto" is the empty value.
  await page.click('#tabs button[data-tab="stream"]');
  await page.selectOption('select[data-set="res"]', '1920x1080');
  await page.selectOption('select[data-set="res"]', '');
  await eventually(() => fc.posts('/api/settings').length === 5, 'drop-down');
  // Key boxes: a hyphen leaves the box empty and sends nothing; a letter goes in capitals.
  await page.click('#tabs button[data-tab="pad"]');
  await page.fill('input[data-set="key_quit"]', '');
  await page.type('input[data-set="key_quit"]', '-');
  assert.equal(await page.$eval('input[data-set="key_quit"]', e => e.value), '');
  await page.type('input[data-set="key_quit"]', 'q');
  await eventually(() => fc.posts('/api/settings').length === 6, 'key box');
  assert.equal(await page.$eval('input[data-set="key_quit"]', e => e.value), 'Q');
  // Text boxes send on change, trimmed and cut to the setting's limit; the device name then
  // refreshes the account's device record while signed in.
  await page.click('#tabs button[data-tab="look"]');
  await page.$eval('input[data-set="name"]', e => { e.value = '  ' + 'ن'.repeat(30) + '  '; e.dispatchEvent(new Event('change')); });
  await page.click('#tabs button[data-tab="devices"]');
  await page.$eval('input[data-set="relay_server"]', e => { e.value = 'r'.repeat(150); e.dispatchEvent(new Event('change')); });
  await eventually(() => fc.posts('/api/settings').length === 8 && fc.posts('/api/cloud').length === 1, 'text boxes');
  assert.deepEqual(bodies(fc, '/api/settings'), ['intro=1', 'theme=light', 'accent=4f8cff', 'res=1920x1080', 'res=', 'key_quit=Q',
    'name=' + encodeURIComponent('ن'.repeat(24)), 'relay_server=' + 'r'.repeat(100)]);
  const names = fc.posts().map(r => r.path);
  assert.ok(names.indexOf('/api/cloud') === names.lastIndexOf('/api/settings') - 1 || names.indexOf('/api/cloud') > names.indexOf('/api/settings'), 'device record after the name');
  assert.equal(fc.posts('/api/cloud')[0].body, 'action=device');
  // A focused drop-down is not overwritten by polls.
  await page.click('#tabs button[data-tab="stream"]');
  await page.focus('select[data-set="fps"]');
  await page.$eval('select[data-set="fps"]', e => { e.value = '144'; });
  fc.set({settings: {fps: '30', bitrate: '50'}});
  await page.waitForFunction(() => document.querySelector('select[data-set="bitrate"]').value === '50', null, {timeout: BOUND});
  assert.equal(await page.$eval('select[data-set="fps"]', e => e.value), '144');
  // Unpair and new PIN.
  fc.set({paired: [{id: '1234567890123', ip: '', since: 0}, {id: '77', ip: '192.168.1.50', since: 1700000000}]});
  await page.click('#tabs button[data-tab="devices"]');
  await page.waitForFunction(() => document.querySelectorAll('#devs .pc').length === 2, null, {timeout: BOUND});
  assert.deepEqual(await page.$$eval('#devs .pc b', bs => bs.map(b => b.textContent)), ['Device 1', '192.168.1.50']);
  await page.click('#devs .pc .btn.danger');
  await page.click('#newPin');
  await eventually(() => fc.posts('/api/unpair').length === 1 && fc.posts('/api/pin/new').length === 1, 'unpair and new PIN');
  assert.equal(fc.posts('/api/unpair')[0].body, 'id=1234567890123');
  // Escape closes the sheet.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#veil', {state: 'hidden', timeout: BOUND});
  checkPosts(fc, url);
});

test('account sheet: forms, rows and the requests they send', async () => {
  const {fc, page, url} = await open({state: {settings: {lang: 'en'}, cloud: {status: 'signed-out'}}});
  let answer = {error: 'username taken'};
  fc.routes['/api/cloud'] = (form, c) => ({error: answer.error, state: c.state});
  await page.click('#acctBtn');
  await page.waitForSelector('#acctUser', {timeout: BOUND});
  // Empty password: nothing.
  await page.fill('#acctUser', 'Sam');
  await page.click('#acctBody button[type="submit"]');
  await page.fill('#acctUser', '  Sam_01 ');
  await page.fill('#acctPass', ' pass word ');
  await page.press('#acctPass', 'Enter');
  await eventually(() => fc.posts('/api/cloud').length === 1, 'sign in');
  assert.equal(fc.posts('/api/cloud')[0].body, 'action=login&user=sam_01&pass=+pass+word+');
  await page.evaluate(() => document.activeElement.blur());  // the sheet is rebuilt once the focus leaves the form
  await textIs(page, '#acctBody .msg.bad', 'That username is taken.');
  // Signed in: badge, friends with their online devices, own devices.
  answer = {error: ''};
  fc.set({cloud: {status: 'on', view: {user: 'sam', incoming: ['ali', 'noor', 'zed'], outgoing: ['kim'],
    friends: [{user: 'omar', online: true, devices: [{id: 'd1', name: 'Omar PC', online: true}, {id: 'd2', name: 'Omar Laptop', online: false}]}],
    devices: [{id: 'm1', name: 'This one', online: true, this: true}, {id: 'm2', name: 'Den', online: true, this: false}]}}});
  await textIs(page, '#acctBadge', '3');
  const rows = await page.$$eval('#acctBody .frow', fs => fs.map(f => f.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(rows, ['ali wants to add you Accept Decline', 'noor wants to add you Accept Decline', 'zed wants to add you Accept Decline',
    'omar Online ▶ Play on Omar PC', 'kim waiting for them Cancel', 'This one This device', 'Den Online Connect']);
  await page.click('#acctBody .frow .plays .btn');
  await eventually(() => fc.posts('/api/cloud').length === 2, 'play on');
  await page.click('#acctBody button:text-is("Connect")');
  await page.fill('#acctBody form input', '  Layla ');
  await page.press('#acctBody form input', 'Enter');
  await eventually(() => fc.posts('/api/cloud').length === 4, 'connect and add');
  assert.deepEqual(bodies(fc, '/api/cloud').slice(1), ['action=connect&user=omar&device=d1', 'action=connect&user=sam&device=m2', 'action=friend_add&user=layla']);
  // While a box of the sheet has the focus, new states leave the sheet alone.
  await page.focus('#acctBody form input');
  fc.set({cloud: {view: {friends: []}}});
  await page.waitForFunction(() => S.cloud.view.friends.length === 0, null, {timeout: BOUND});
  assert.ok((await text(page, '#acctBody')).includes('omar'));
  await page.click('#closeAcct');
  await page.waitForSelector('#acctVeil', {state: 'hidden', timeout: BOUND});
  checkPosts(fc, url);
});

test('account sheet: an offline account says why, and the server setting when it applies', async () => {
  const texts = {
    en: {down: 'The NYRO server is not reachable right now. Retrying by itself.',
      unproven: 'The NYRO server did not prove its key. Check cloud_key in settings.txt. Retrying by itself.',
      server: 'Address and port. Leave as it is. A change applies at the next start of NYRO.'},
    ar: {down: 'سيرفر NYRO ما يرد الحين. بيعيد المحاولة بروحه.',
      unproven: 'سيرفر NYRO ما أثبت مفتاحه. تأكد من cloud_key في settings.txt. بيعيد المحاولة بروحه.',
      server: 'العنوان والمنفذ. خله مثل ما هو. أي تغيير يتطبّق من تشغيل NYRO الجاي.'},
  };
  for (const lang of ['en', 'ar']) {
    const {fc, page} = await open({state: {settings: {lang}, cloud: {status: 'offline', unproven: true}}});
    await page.click('#acctBtn');
    await textIs(page, '#acctBody', texts[lang].unproven);
    if (SHOTS) {
      fs.mkdirSync(SHOTS, {recursive: true});
      await page.screenshot({path: path.join(SHOTS, `account-unproven-${lang}.png`)});
    }
    // The server proved itself again but is gone now: only unreachable.
    fc.set({cloud: {status: 'offline', unproven: false}});
    await textIs(page, '#acctBody', texts[lang].down);
    await page.click('#closeAcct');
    await page.click('#gear');
    await page.click('#tabs button[data-tab="devices"]');
    await textIs(page, 'small[data-t="cloud_serverD"]', texts[lang].server);
    if (SHOTS) {
      await page.$eval('small[data-t="cloud_serverD"]', e => e.scrollIntoView({block: 'center'}));
      await page.screenshot({path: path.join(SHOTS, `settings-devices-server-${lang}.png`)});
    }
  }
});

test('language and theme flip the page', async () => {
  const {fc, page} = await open();
  const look = () => page.evaluate(() => ({dir: document.documentElement.dir, lang: document.documentElement.lang, theme: document.documentElement.dataset.theme,
    cta: cta.textContent, logoRight: document.querySelector('.logo').getBoundingClientRect().left > innerWidth / 2,
    ar: getComputedStyle(document.querySelector('.word.ar')).display !== 'none', en: getComputedStyle(document.querySelector('.word.en')).display !== 'none'}));
  assert.deepEqual(await look(), {dir: 'rtl', lang: 'ar', theme: 'dark', cta: 'ابدأ البث  ←', logoRight: true, ar: true, en: false});
  fc.set({settings: {lang: 'en', theme: 'light'}});
  await page.waitForFunction(() => document.documentElement.dir === 'ltr', null, {timeout: BOUND});
  assert.deepEqual(await look(), {dir: 'ltr', lang: 'en', theme: 'light', cta: 'Start streaming  →', logoRight: false, ar: false, en: true});
  // Unknown values fall back to Arabic and the dark theme.
  fc.set({settings: {lang: 'fr', theme: 'blue', accent: ''}});
  await page.waitForFunction(() => document.documentElement.dir === 'rtl', null, {timeout: BOUND});
  assert.equal((await look()).theme, 'dark');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--acc').trim()), '201,240,46');
  // Every labelled element carries a text of the current language, never a bare key.
  const keys = await page.$$eval('[data-t]', es => es.filter(e => e.textContent === e.dataset.t).map(e => e.dataset.t));
  assert.deepEqual(keys, []);
});

test('role and intro live in browser storage', async () => {
  const {fc, page, url} = await open({state: {settings: {intro: '1'}}, wait: false});
  // Intro on: the video is asked for once, and the skip button ends it.
  await eventually(() => fc.gets('/intro.mp4').length >= 1, 'intro video');
  // The intro also ends by itself (its video's end, a 9 s timer); a busy machine can reach
  // either before the click, so they are held here and only the button can end it.
  await page.waitForFunction(() => introState === 'run', null, {timeout: BOUND});
  assert.equal(await page.evaluate(() => {
    clearTimeout(introTimer);
    $('introVid').removeEventListener('ended', endIntro);
    return introState;
  }), 'run');
  await page.waitForSelector('#skip', {state: 'visible', timeout: BOUND});
  await page.click('#skip');
  await page.waitForSelector('#intro', {state: 'detached', timeout: BOUND});
  assert.equal(await page.evaluate(() => sessionStorage.getItem('nyro.intro')), '1');
  assert.equal(await page.evaluate(() => introState), 'done');
  // The role is stored; a reload keeps it, starts a search at once, and skips the intro.
  await page.click('#seg button[data-role="play"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('nyro.role')), 'play');
  const videos = fc.gets('/intro.mp4').length, searches = fc.posts('/api/discover').length;
  await page.reload();
  await drawn(page);
  await eventually(() => fc.posts('/api/discover').length === searches + 1, 'search after reload');
  assert.equal(await page.$eval('#seg button.on', b => b.dataset.role), 'play');
  assert.equal(fc.gets('/intro.mp4').length, videos);
  // A key press ends a running intro; with the setting off no video is asked for.
  const second = await open({state: {settings: {intro: '1'}}, wait: false});
  await second.page.waitForFunction(() => introState === 'run', null, {timeout: BOUND});
  await second.page.keyboard.press('Space');
  await second.page.waitForSelector('#intro', {state: 'detached', timeout: BOUND});
  const third = await open({state: {settings: {intro: '0'}}});
  assert.equal(third.fc.gets('/intro.mp4').length, 0);
  // Before any state the overlay stays: a controller that answers no JSON leaves it up.
  const fourth = await open({wait: false, before: c => { c.failState = true; }});
  await eventually(() => fourth.fc.gets('/api/state').length >= 3, 'polls');
  assert.equal(await fourth.page.$eval('#intro', e => getComputedStyle(e).opacity), '1');
  checkPosts(fc, url);
});

test('context menu: own items, general items and placement inside the window', async () => {
  const {fc, page} = await open({state: {settings: {lang: 'en'}, host: streamingHost.host}});
  const menu = () => page.$eval('.ctx', m => ({head: (m.querySelector('.h') || {}).textContent || '',
    items: Array.from(m.children).filter(c => !c.classList.contains('h')).map(c => c.tagName === 'HR' ? '--' : c.innerText.replace(/\s+/g, ' ').trim())}));
  await page.click('.greet .facts', {button: 'right'});
  assert.deepEqual(await menu(), {head: '', items: ['⚙ Settings', '◐ Light', 'A العربية']});
  await page.keyboard.press('Escape');
  await page.click('#guests .pc:nth-child(2)', {button: 'right', position: {x: 30, y: 10}});
  assert.deepEqual(await menu(), {head: 'Steam Deck  ·  192.168.1.50', items: ['⌨ Keyboard & mouse', '⧉ Copy address', '✕ Remove', '--', '⚙ Settings', '◐ Light', 'A العربية']});
  await page.keyboard.press('Escape');
  await page.click('#guests .pc:nth-child(3)', {button: 'right', position: {x: 30, y: 10}});
  assert.deepEqual((await menu()).items.slice(0, 2), ['✓ Keyboard & mouse', '✕ Remove']);
  await page.keyboard.press('Escape');
  await page.click('#pinpill', {button: 'right'});
  assert.deepEqual(await menu(), {head: 'PIN', items: ['⧉ Copy PIN', '↻ New PIN', '--', '⚙ Settings', '◐ Light', 'A العربية']});
  // Choosing an item closes the menu and runs it.
  await page.click('.ctx button:has-text("New PIN")');
  await eventually(() => fc.posts('/api/pin/new').length === 1, 'new PIN');
  assert.equal(await page.$('.ctx'), null);
  await page.click('#cta', {button: 'right'});
  assert.deepEqual((await menu()).items[0], '▶ Stop streaming');
  await page.keyboard.press('Escape');
  // From the keyboard the menu belongs to the focused element and opens under it.
  await page.focus('#cta');
  await page.keyboard.press('Shift+F10');
  assert.deepEqual((await menu()).items[0], '▶ Stop streaming');
  const [cta, at] = await page.evaluate(() => [cta.getBoundingClientRect().toJSON(), [document.querySelector('.ctx').offsetLeft, document.querySelector('.ctx').offsetTop]]);
  assert.deepEqual(at, [Math.round(cta.left + 12), Math.round(cta.bottom + 4)]);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.ctx') !== null), true);
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Aالعربية');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cta');
  // A text box keeps the browser's own menu.
  await page.click('#seg button[data-role="play"]');
  await page.click('#manual', {button: 'right'});
  assert.equal(await page.$('.ctx'), null);
  // Placement: at least 8 px inside the window at every corner.
  const vp = page.viewportSize();
  for (const [x, y] of [[1, 1], [vp.width - 2, 1], [1, vp.height - 2], [vp.width - 2, vp.height - 2]]) {
    await page.mouse.click(x, y, {button: 'right'});
    // Layout box (the opening animation scales the drawn box for 0.12 s).
    const r = await page.$eval('.ctx', m => [m.offsetLeft, m.offsetTop, m.offsetLeft + m.offsetWidth, m.offsetTop + m.offsetHeight]);
    assert.ok(r[0] >= 8 && r[1] >= 8 && r[2] <= vp.width - 8 + 0.5 && r[3] <= vp.height - 8 + 0.5, `menu at ${x},${y}: ${r}`);
    if (x > 100) assert.ok(Math.abs(r[2] - (vp.width - 8)) < 1, 'pushed left to the edge');
    if (y > 100) assert.ok(Math.abs(r[3] - (vp.height - 8)) < 1, 'pushed up to the edge');
  }
  // Escape over the open settings sheet closes the menu only.
  await page.keyboard.press('Escape');
  await page.click('#gear');
  await page.click('.opt:has(.sw[data-set="intro"])', {button: 'right', position: {x: 10, y: 10}});
  assert.deepEqual(await menu(), {head: 'Logo intro', items: ['⏻ Turn on', '--', '✕ Close settings', '◐ Light', 'A العربية']});
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.ctx'), null);
  assert.equal(await page.$eval('#veil', v => v.hidden), false);
  assert.deepEqual(page.errors, []);
});

// A controller faked through navigator.getGamepads, driven together with the page's clock.
const fakePad = () => {
  window.__pad = {buttons: Array.from({length: 17}, () => ({pressed: false, value: 0})), axes: [0, 0, 0, 0], connected: true, mapping: 'standard'};
  navigator.getGamepads = () => [window.__pad];
  document.hasFocus = () => true;
  addEventListener('load', () => dispatchEvent(new Event('gamepadconnected')));
};
test('controller navigation: repeats, stick, bumpers and buttons', async () => {
  const {fc, page} = await open({clock: true, init: fakePad, state: {settings: {lang: 'en'}}});
  await page.clock.runFor(200);
  await page.waitForFunction(() => S !== null, null, {timeout: BOUND});
  await page.clock.runFor(1000);
  await page.evaluate(() => { window.__presses = []; const real = padPress; window.padPress = n => { __presses.push([n, performance.now()]); real(n); }; });
  const hold = (i, on) => page.evaluate(([i, on]) => { __pad.buttons[i] = {pressed: on, value: on ? 1 : 0}; }, [i, on]);
  const presses = () => page.evaluate(() => __presses.map(p => p[0]));
  // Held D-pad down: once at once, again after 380 ms, then every 110 ms.
  await hold(13, true);
  await page.clock.runFor(40);
  assert.deepEqual(await presses(), ['down']);
  await page.clock.runFor(320);  // 360 ms after the press
  assert.equal((await presses()).length, 1);
  await page.clock.runFor(40);   // 400 ms
  assert.equal((await presses()).length, 2);
  // Presses fall on animation frames, so each check leaves a frame (about 17 ms) of room.
  await page.clock.runFor(130);  // 530 ms: the repeat due at about 510 ms
  assert.equal((await presses()).length, 3);
  await page.clock.runFor(220);  // 750 ms: those due at about 620 and 730 ms
  assert.equal((await presses()).length, 5);
  await hold(13, false);
  await page.clock.runFor(50);
  // Held A presses once.
  await page.evaluate(() => { __presses.length = 0; });
  await hold(0, true);
  await page.clock.runFor(1000);
  await hold(0, false);
  await page.clock.runFor(50);
  assert.deepEqual(await presses(), ['a']);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('pad-nav')), true);
  // The stick pushed equally right and down counts as down.
  await page.evaluate(() => { __presses.length = 0; __pad.axes = [0.8, 0.8, 0, 0]; });
  await page.clock.runFor(40);
  await page.evaluate(() => { __pad.axes = [0, 0, 0, 0]; });
  await page.clock.runFor(40);
  assert.deepEqual(await presses(), ['down']);
  // Menu opens the settings sheet; in the English page RB goes forward, LB back, wrapping.
  const tap = async i => { await hold(i, true); await page.clock.runFor(40); await hold(i, false); await page.clock.runFor(40); };
  await tap(9);
  assert.equal(await page.evaluate(() => sheetOpen()), true);
  const tab = () => page.$eval('#tabs button.on', b => b.dataset.tab);
  await tap(4); assert.equal(await tab(), 'devices');
  await tap(5); assert.equal(await tab(), 'look');
  await tap(5); assert.equal(await tab(), 'pad');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'pad');
  // B closes the sheet and focuses the settings button; with no sheet LB switches the role.
  await tap(1);
  assert.equal(await page.evaluate(() => [sheetOpen(), document.activeElement.id].join()), 'false,gear');
  await tap(4);
  assert.equal(await page.evaluate(() => [role, document.activeElement.id].join()), 'play,cta');
  // In the Arabic page the bumpers go the other way through the tabs.
  fc.set({settings: {lang: 'ar'}});
  await page.clock.runFor(600);
  await page.waitForFunction(() => lang === 'ar', null, {timeout: BOUND});
  await tap(9);
  await tap(5); assert.equal(await tab(), 'look');
  await tap(5); assert.equal(await tab(), 'devices');
  await tap(4); assert.equal(await tab(), 'look');
  // A on a drop-down steps to the next option and sends it, from the last back to the first.
  await page.evaluate(() => showTab('pad'));
  await page.focus('select[data-set="quit_combo"]');
  await page.$eval('select[data-set="quit_combo"]', s => { s.selectedIndex = s.options.length - 1; });
  await tap(0);
  await eventually(() => fc.posts('/api/settings').length === 1, 'drop-down by A');
  assert.equal(fc.posts('/api/settings')[0].body, 'quit_combo=start_back_lb_rb');
  // X opens the focused element's menu; B closes it.
  await tap(2);
  assert.ok(await page.$('.ctx'));
  await tap(1);
  assert.equal(await page.$('.ctx'), null);
  assert.deepEqual(page.errors, []);
});

test('controller navigation moves the focus by screen position', async () => {
  const {fc, page} = await open({init: fakePad, state: {settings: {lang: 'en'}}});
  await page.evaluate(() => padPress('down'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cta');
  await page.evaluate(() => padPress('up'));
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'BUTTON');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'cta');
  // Right of the main button in the English layout lies the gauge card's side; the focus never
  // leaves for an element behind it.
  await page.evaluate(() => { cta.focus(); padPress('left'); });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cta');
  // While an invite is offered, the controller works the dialog's two buttons.
  fc.set({offer: 'NYRO-4K2M-9QZT'});
  await page.waitForSelector('#offer', {state: 'visible', timeout: BOUND});
  await page.evaluate(() => padPress('down'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'offerJoin');
  await page.evaluate(() => padPress('right'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'offerNo');
  await page.evaluate(() => padPress('a'));
  await eventually(() => fc.posts('/api/offer_dismiss').length === 1, 'ignore by A');
});

test('state samples written by the controller render', async () => {
  const {fc, page, url} = await open({state: fixture('state_golden')});
  fc.set({settings: {intro: '0'}, offer: ''});
  await textIs(page, '#pin', '048 213');
  assert.equal(await text(page, '#joinName'), '🌐 Zoë the "guest"');
  assert.deepEqual(await page.$$eval('#guests .pc b', bs => bs.map(b => b.textContent)),
    ['Zoë the "guest"', 'Sam\'s "Big" Screen\\PC', 'هاتف أحمد 📱']);
  assert.equal(await text(page, '#selfName'), 'Ahmed "PC" مكتب');
  assert.equal(await text(page, '#hostFoot'), 'Your friend needs the PIN the first time only. If someone is already playing, you are asked to accept them.');
  // A paired id beyond what a JavaScript number holds is sent back exactly.
  await page.evaluate(() => openSheet('devices'));
  await page.click('#devs .pc:nth-child(3) .btn.danger');
  await eventually(() => fc.posts('/api/unpair').length === 1, 'unpair');
  assert.equal(fc.posts('/api/unpair')[0].body, 'id=18446744073709551615');
  await page.evaluate(() => closeSheet());
  fc.state = fixture('state_hosting');
  fc.set({settings: {intro: '0'}});
  await textIs(page, '#pin', '482 913');
  assert.equal(await text(page, '#playerCount'), '2/4');
  assert.equal(await text(page, '#gTag'), 'h264_nvenc');
  assert.deepEqual(page.errors, []);
  checkPosts(fc, url);
});

test('hostile texts from the state show as text and run nothing', async () => {
  const img = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';
  const scr = '<script>window.__pwned=(window.__pwned||0)+1</script>';
  const bad = img + scr;
  const windows = [{hwnd: '1', title: bad, exe: bad, w: 1, h: 1, min: false}];
  const {fc, page} = await open({windows, state: {
    self: {name: bad, ip: bad},
    host: {running: true, pin: bad, client: bad, error: bad, encoder: bad, target: bad, link: bad, link_state: 'on', link_edge: bad,
      guests: [{token: '1', ip: bad, name: bad, kbm: false, owner: false, net: false}], requests: [{token: '2', ip: bad, name: bad, net: true}]},
    play: {target: bad, error: bad},
    hosts: [{addr: bad, name: bad}],
    settings: {share_exe: bad, share_title: bad, res: bad, codec: bad, quit_combo: bad, key_quit: bad},
    paired: [{id: '5', ip: bad, since: 0}],
    cloud: {status: 'on', view: {user: bad, incoming: [bad], outgoing: [bad], friends: [{user: bad, online: true, devices: [{id: '1', name: bad, online: true}]}],
      devices: [{id: '2', name: bad, online: true, this: false}]}},
    offer: bad,
    update: {available: bad, current: bad, state: 'error:' + bad},
  }});
  const count = () => page.evaluate(() => ({pwned: window.__pwned || 0, img: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length}));
  await page.waitForFunction(b => document.body.innerText.includes(b), bad, {timeout: BOUND});
  assert.equal(await text(page, '#offerCode'), bad);
  fc.set({offer: ''});
  await page.waitForSelector('#offer', {state: 'hidden', timeout: BOUND});
  await page.click('#acctBtn');
  await page.waitForFunction(b => document.getElementById('acctBody').innerText.includes(b), bad, {timeout: BOUND});
  await page.click('#closeAcct');
  await page.evaluate(() => openMenu(document.querySelector('#guests .pc:nth-child(2)'), 100, 100));
  assert.ok((await text(page, '.ctx .h')).includes(bad));
  await page.keyboard.press('Escape');
  await page.click('#seg button[data-role="play"]');
  await page.waitForFunction(b => document.getElementById('pcs').innerText.includes(b), bad, {timeout: BOUND});
  await page.click('#gear');
  await page.click('#tabs button[data-tab="devices"]');
  await page.waitForFunction(b => document.getElementById('devs').innerText.includes(b), bad, {timeout: BOUND});
  assert.deepEqual(await count(), {pwned: 0, img: 0, scripts: 1});
  // Every text the page shows holds the markup literally.
  for (const sel of ['#selfName', '#err', '#joinName']) {
    assert.ok((await text(page, sel)).includes(bad), sel);
  }
  assert.equal(await page.$eval('#share option:nth-child(2)', o => o.textContent), bad + '   ·   ' + bad);
  assert.deepEqual(page.errors, []);
});

// Another page on another local port lays the interface in a frame under a decoy: the frame
// shows nothing and clicks through it reach no control, whether the browser keeps to the
// controller's headers or the page has to refuse on its own; the page's own tab still works.
test('a page on another port that frames the interface gets nothing to click', async () => {
  const http = require('http');
  for (const headers of [true, false]) {
    const fc = await new FakeController(PAGE, VIDEO).start();
    open_servers.push(fc);
    fc.frameHeaders = headers;
    fc.set({settings: {lang: 'en'}});
    const target = `http://127.0.0.1:${fc.port}/`;
    const hostile = http.createServer((req, res) => {
      res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      res.end('<!doctype html><body style="margin:0"><button style="position:absolute;left:40%;top:40%">Win a prize</button>' +
        `<iframe src="${target}" onload="window.__loaded=1" style="position:absolute;left:0;top:0;width:100%;height:100%;border:0;opacity:.3"></iframe></body>`);
    });
    await new Promise(r => hostile.listen(0, '127.0.0.1', r));
    open_servers.push({stop: () => new Promise(r => hostile.close(r))});
    if (!context) context = await browser.newContext();
    const evil = await context.newPage();
    await evil.goto(`http://127.0.0.1:${hostile.address().port}/`);
    await evil.waitForFunction(() => window.__loaded === 1, null, {timeout: BOUND});
    const frame = evil.frames().find(f => f !== evil.mainFrame());
    const shows = frame ? await frame.evaluate(() => !!document.getElementById('cta') && getComputedStyle(document.documentElement).display !== 'none').catch(() => false) : false;
    assert.equal(shows, false, 'the framed page shows its controls (headers ' + headers + ')');
    for (let x = 0.05; x < 1; x += 0.1) for (let y = 0.05; y < 1; y += 0.15) await evil.mouse.click(1440 * x, 900 * y);
    // The own tab: it draws, and its main button sends its request.
    const page = await context.newPage();
    await page.goto(target);
    await drawn(page);
    await page.click('#cta');
    await eventually(() => fc.posts('/api/host/start').length === 1, 'start from the own tab');
    assert.deepEqual(fc.posts().map(r => r.path), ['/api/host/start'], 'headers ' + headers);
    await evil.close();
    await page.close();
  }
});

// While a stream runs the figures change at every poll. With the page's processor slowed four
// times, a press whose mouse-down and mouse-up lie 150 ms apart must land on Accept, Remove and
// Unpair every time: their rows keep their nodes, and rows that did not change are not touched.
test('buttons under the pointer stay put while the figures change (4x CPU throttling)', async () => {
  const paired = [{id: '7', ip: '192.168.1.50', since: 1700000000}, {id: '8', ip: '', since: 0}];
  const {fc, page} = await open({state: {settings: {lang: 'en'}, host: streamingHost.host, paired}});
  let n = 0;
  fc.onPoll = c => { n++; c.set({host: {out_fps: 50 + n % 10, mbps: 20 + n % 7, elapsed: 3725 + n}}); };
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', {rate: 4});
  // The page's processor is slowed four times, so are its bounds.
  const bound = 4 * BOUND;
  await page.waitForFunction(() => document.querySelectorAll('#guests .pc').length === 3, null, {timeout: bound});
  await page.evaluate(() => {
    window.__rows = Array.from(document.querySelectorAll('#guests .pc, #devs .pc'));
    window.__mut = 0;
    const watch = new MutationObserver(l => { window.__mut += l.length; });
    ['guests', 'devs'].forEach(id => watch.observe(document.getElementById(id), {subtree: true, childList: true, attributes: true, characterData: true}));
  });
  // As a person presses: aim at the button's middle, hold it, let go. The hold lasts 150 ms and
  // until the page has drawn a poll's new figures (its clock moves on), so every press spans a
  // redraw however fast or slow the machine runs. The button is where the page lays it out, with
  // nothing over its middle, before the press and again after it, so it stood put under the
  // pointer. Each read has its own bound; none waits for playwright's two-frame stability check,
  // which a page slowed four times on a busy machine can miss again and again while its figures
  // change.
  const aim = sel => page.locator(sel).evaluate(b => {
    b.scrollIntoView({block: 'nearest', inline: 'nearest'});
    const r = b.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return {x, y, width: r.width, height: r.height, underPointer: b.contains(hit)};
  }, null, {timeout: bound});
  const press = async (sel) => {
    const at = await aim(sel);
    assert.ok(at.underPointer && at.width > 0 && at.height > 0, sel + ' is not under the pointer: ' + JSON.stringify(at));
    await page.mouse.move(at.x, at.y);
    const shown = await page.evaluate(() => document.getElementById('clock').textContent);
    await page.mouse.down();
    const held = new Promise(r => setTimeout(r, 150));
    await page.waitForFunction(t => document.getElementById('clock').textContent !== t, shown, {timeout: bound});
    await held;
    await page.mouse.up();
    assert.deepEqual(await aim(sel), at, sel + ' moved during the press');
  };
  const presses = 6;
  for (let i = 1; i <= presses; i++) {
    await press('#guests .pc.req .btn.acc');
    await eventually(() => fc.posts('/api/guest').length === 2 * i - 1, 'accept ' + i, bound);
    await press('#guests .pc:nth-child(2) .btn.danger');
    await eventually(() => fc.posts('/api/guest').length === 2 * i, 'remove ' + i, bound);
  }
  assert.deepEqual([...new Set(bodies(fc, '/api/guest'))], ['action=accept&token=21&on=0', 'action=kick&token=11&on=0']);
  await page.evaluate(() => openSheet('devices'));
  await page.waitForSelector('#devs .pc', {state: 'visible', timeout: bound});
  for (let i = 1; i <= presses; i++) {
    await press('#devs .pc:nth-child(1) .btn.danger');
    await eventually(() => fc.posts('/api/unpair').length === i, 'unpair ' + i, bound);
  }
  assert.deepEqual([...new Set(bodies(fc, '/api/unpair'))], ['id=7']);
  // New figures came in during every press; the same row nodes stand, untouched.
  assert.ok(n > 2 * presses, 'polls during the presses: ' + n);
  assert.equal(await page.evaluate(() => window.__rows.every(r => r.isConnected) &&
    Array.from(document.querySelectorAll('#guests .pc, #devs .pc')).every((r, i) => r === window.__rows[i])), true);
  assert.equal(await page.evaluate(() => window.__mut), 0);
  // A changed row changes in place; a new one is added beside the rows that stay.
  fc.set({host: {guests: [streamingHost.host.guests[0], Object.assign({}, streamingHost.host.guests[1], {kbm: false}),
    {token: '13', ip: '10.0.0.10', name: 'Tablet', kbm: false, owner: false, net: false}]}});
  await page.waitForFunction(() => document.querySelectorAll('#guests .pc').length === 4, null, {timeout: bound});
  assert.equal(await page.evaluate(() => [0, 1, 2].every(i => document.querySelectorAll('#guests .pc')[i] === window.__rows[i]) &&
    !document.querySelectorAll('#guests .pc')[2].querySelector('.btn').classList.contains('on')), true);
  assert.deepEqual(page.errors, []);
});

// Two items with the same key (two answers from one address) show as two rows, poll after poll.
test('rows that share a key do not pile up over the polls', async () => {
  const hosts = [{addr: '192.168.1.9:47810', name: 'Den'}, {addr: '192.168.1.9:47810', name: 'Den'}];
  const {fc, page} = await open({state: {settings: {lang: 'en'}, hosts}});
  await page.evaluate(() => setRole('play'));
  const polled = fc.gets('/api/state').length;
  await eventually(() => fc.gets('/api/state').length >= polled + 4, 'four more polls');
  assert.equal(await page.$$eval('#pcs .pc', r => r.length), 2);
  assert.deepEqual(page.errors, []);
});

// What the page shows depends on more than the state: it is brought up to date at every poll.
test('a friend coming online shows once the add-friend box loses the focus', async () => {
  const view = online => ({status: 'on', view: {user: 'sam', incoming: [], outgoing: [], devices: [],
    friends: [{user: 'omar', online, devices: []}]}});
  const {fc, page} = await open({state: {settings: {lang: 'en'}, cloud: view(false)}});
  await page.click('#acctBtn');
  await textIs(page, '#acctBody .frow small', 'Offline');
  await page.focus('#acctBody .inrow input');
  await page.keyboard.type('lay');
  fc.set({cloud: view(true)});
  const polled = fc.gets('/api/state').length;
  await eventually(() => fc.gets('/api/state').length >= polled + 2, 'two more polls');
  // Typing is never disturbed by a redraw.
  assert.equal(await page.$eval('#acctBody .inrow input', e => [e === document.activeElement, e.value].join()), 'true,lay');
  await page.evaluate(() => document.activeElement.blur());
  await textIs(page, '#acctBody .frow small', 'Online');
  assert.deepEqual(page.errors, []);
});

// The greeting follows the time of day, though nothing in the state changes at noon.
test('the greeting turns at noon without a change of state', async () => {
  const noon = new Date(); noon.setHours(12, 0, 0, 0);
  const {page} = await open({clock: true, clockAt: noon.getTime() - 5000, state: {settings: {lang: 'en'}}});
  await page.clock.runFor(1000);
  await textIs(page, '#greet', 'Good morning');
  await page.clock.runFor(6000);
  await textIs(page, '#greet', 'Good evening');
});

test('an unchanged state redraws nothing', async () => {
  const {fc, page} = await open({state: streamingHost});
  fc.set({host: {client: ''}});  // not live: no samples either
  await textIs(page, '#gVal', '—');
  await page.evaluate(() => { window.__mut = 0; new MutationObserver(l => { window.__mut += l.length; }).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true}); });
  // Let a redraw already on its way (the history emptied at the next sample) pass first.
  let polls = fc.gets('/api/state').length;
  await eventually(() => fc.gets('/api/state').length >= polls + 4, 'four more polls');
  await page.evaluate(() => { window.__mut = 0; });
  polls = fc.gets('/api/state').length;
  await eventually(() => fc.gets('/api/state').length >= polls + 6, 'six more polls');
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => r())));
  assert.equal(await page.evaluate(() => window.__mut), 0);
  fc.set({self: {name: 'Renamed'}});
  await textIs(page, '#selfName', 'Renamed');
});

// Screenshots for a person to look at: the dashboard in both themes and languages, the sheets
// and the offer dialog.
test('screenshots', async () => {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, {recursive: true});
  const windows = [{hwnd: '1', title: 'Hollow Knight', exe: 'hollow_knight.x86_64', w: 1920, h: 1080, min: false}];
  const cloud = {status: 'on', view: {user: 'sam', incoming: ['layla'], outgoing: ['kim'],
    friends: [{user: 'omar', online: true, devices: [{id: 'd1', name: 'Omar PC', online: true}]}, {user: 'noor', online: false, devices: []}],
    devices: [{id: 'm1', name: 'Living room', online: true, this: true}, {id: 'm2', name: 'Den PC', online: true, this: false}]}};
  for (const theme of ['dark', 'light']) {
    for (const lang of ['ar', 'en']) {
      const {page} = await open({windows, state: Object.assign({}, streamingHost, {settings: {lang, theme, share_exe: 'hollow_knight.x86_64', share_title: 'Hollow Knight'},
        self: {name: 'DESKTOP-7', ip: '192.168.1.44'}, cloud, paired: [{id: '1', ip: '192.168.1.50', since: 1700000000}, {id: '2', ip: '', since: 0}]})});
      await page.evaluate(() => { H.main = [12, 18, 22, 19, 24, 26, 21, 25, 24.5]; H.fps = [58, 60, 59, 60, 60, 59.9]; H.mbps = [20, 22, 25, 24.5]; render(); });
      await page.screenshot({path: path.join(SHOTS, `dashboard-${theme}-${lang}.png`), fullPage: true});
      if (theme === 'dark') {
        await page.click('#gear');
        await page.screenshot({path: path.join(SHOTS, `settings-${lang}.png`)});
        await page.click('#tabs button[data-tab="devices"]');
        await page.screenshot({path: path.join(SHOTS, `settings-devices-${lang}.png`)});
        await page.click('#closeSheet');
        await page.click('#acctBtn');
        await page.waitForSelector('#acctBody .user', {timeout: BOUND});
        await page.screenshot({path: path.join(SHOTS, `account-${lang}.png`)});
        await page.click('#closeAcct');
        await page.evaluate(() => { S.offer = 'NYRO-4K2M-9QZT-7HXW-C3PD-8RNV-JB'; renderOffer(); });
        await page.screenshot({path: path.join(SHOTS, `offer-${lang}.png`)});
      }
    }
  }
  for (const lang of ['ar', 'en']) {
    const {page} = await open({viewport: {width: 420, height: 900}, init: () => localStorage.setItem('nyro.role', 'play'),
      state: {settings: {lang}, hosts: [{addr: '192.168.1.60:47810', name: 'Den PC'}], play: {running: true, connected: true, target: '192.168.1.60:47810',
        fps: 120, now_fps: 119.8, latency: 7.94, decode: 2.1, net: 3.4, lost: 0, mbps: 30.2, w: 2560, h: 1440, elapsed: 95}}});
    await page.screenshot({path: path.join(SHOTS, `player-narrow-${lang}.png`), fullPage: true});
    await page.click('#cta', {button: 'right'});
    await page.screenshot({path: path.join(SHOTS, `menu-narrow-${lang}.png`)});
  }
});

// ---------------------------------------------------------------------------------------------

(async () => {
  const only = process.env.NYRO_WEB_ONLY || '';
  browser = await launch({timeout: BOUND});
  let failed = 0, n = 0;
  console.log(`1..${tests.length}`);
  for (const t of tests) {
    n++;
    if (only && !t.name.includes(only)) { console.log(`ok ${n} - ${t.name} # SKIP`); continue; }
    const started = Date.now();
    try {
      await t.fn();
      console.log(`ok ${n} - ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`not ok ${n} - ${t.name}`);
      console.log(String(e && e.stack || e).split('\n').map(l => '# ' + l).join('\n'));
    }
    if (context) await context.close();
    context = null;
    while (open_servers.length) await open_servers.pop().stop();
  }
  await browser.close();
  console.log(failed ? `# ${failed} of ${tests.length} failed` : `# all ${tests.length} passed`);
  process.exit(failed ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
