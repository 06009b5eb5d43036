// Measures, for the record (not a test): the time from loading the page to its first drawn state,
// the browser's processor time while the page polls a controller whose state does not change,
// and how many page changes those polls cause.
//   node figures.js [url of a running controller]   (default: the fake controller of the tests)
'use strict';
const fs = require('fs');
const path = require('path');
const {FakeController} = require('./fake_controller');
const {launch} = require('./browser');

// Processor time (user + system, in seconds) of every process below the given one.
function cpuOfTree(root) {
  const ticks = Number(require('child_process').execSync('getconf CLK_TCK').toString());
  const kids = {};
  for (const pid of fs.readdirSync('/proc').filter(d => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      kids[pid] = {ppid: f[1], cpu: (Number(f[11]) + Number(f[12])) / ticks};
    } catch (e) {}
  }
  let sum = 0;
  const walk = p => { for (const [pid, k] of Object.entries(kids)) if (k.ppid === String(p)) { sum += k.cpu; walk(pid); } };
  walk(root);
  return sum;
}

(async () => {
  let url = process.argv[2], fc = null;
  if (!url) {
    fc = await new FakeController(path.resolve(__dirname, '../../src/ui/page/index.html')).start();
    url = `http://127.0.0.1:${fc.port}/`;
  }
  const b = await launch();
  const ctx = await b.newContext();
  await ctx.addInitScript(() => {
    new MutationObserver(() => {
      const e = document.getElementById('stMode');
      if (e && e.textContent && !window.__firstDraw) window.__firstDraw = performance.now();
    }).observe(document, {subtree: true, childList: true, characterData: true});
  });
  const page = await ctx.newPage();
  const firsts = [];
  for (let i = 0; i < 10; i++) {
    await page.goto(url);
    await page.waitForFunction(() => window.__firstDraw, null, {timeout: 15000});
    firsts.push(await page.evaluate(() => window.__firstDraw));
  }
  firsts.sort((x, y) => x - y);
  console.log(`first drawn state after load: median ${firsts[5].toFixed(1)} ms, min ${firsts[0].toFixed(1)} ms, max ${firsts[9].toFixed(1)} ms (10 loads)`);

  await page.waitForFunction(() => !document.getElementById('intro'), null, {timeout: 15000});
  await page.evaluate(() => { window.__mut = 0; new MutationObserver(l => { window.__mut += l.length; }).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true}); });
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(m => [m.name, m.value]));
  const browserPid = 1;
  const seconds = Number(process.env.NYRO_FIGURE_SECONDS || 30);
  const m0 = await metric(), c0 = browserPid ? cpuOfTree(process.pid) : 0, t0 = Date.now();
  await new Promise(r => setTimeout(r, seconds * 1000));
  const m1 = await metric(), c1 = browserPid ? cpuOfTree(process.pid) : 0, wall = (Date.now() - t0) / 1000;
  const mut = await page.evaluate(() => window.__mut);
  const polls = fc ? fc.gets('/api/state').length : NaN;
  console.log(`idle polling for ${wall.toFixed(1)} s: page main thread busy ${((m1.TaskDuration - m0.TaskDuration) / wall * 100).toFixed(2)} % ` +
    `(script ${((m1.ScriptDuration - m0.ScriptDuration) * 1000 / wall).toFixed(2)} ms/s), whole browser ${((c1 - c0) / wall * 100).toFixed(2)} % of one core`);
  console.log(`page changes during those polls: ${mut}` + (fc ? ` (${polls} polls in all)` : '') +
    `; style recalculations ${m1.RecalcStyleCount - m0.RecalcStyleCount}, layouts ${m1.LayoutCount - m0.LayoutCount}`);
  await b.close();
  if (fc) await fc.stop();
})().catch(e => { console.error(e); process.exit(1); });
