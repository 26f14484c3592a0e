// A caller in a real browser: Debian's headless Chromium on the gateway's page, driven with
// puppeteer-core. Run by web_browser_test.cpp as
//   node browser.js SCENARIO URL BOARD_FOLDER WORK_FOLDER
// with TM_NODE_MODULES naming the build's node_modules. Exit code 0 when every check of the
// scenario held; the first failed check is printed. Waits are for what is expected, with
// generous bounds; nothing here is timed.
'use strict';

const assert = require('node:assert/strict');
const { execSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require(path.join(process.env.TM_NODE_MODULES, 'puppeteer-core'));

const WAIT = 60000;
const [scenario, url, board, work] = process.argv.slice(2);

async function launch(extra = []) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + fs.mkdtempSync(path.join(work, 'chromium-')), ...extra];
  if (process.geteuid() === 0) args.push('--no-sandbox'); // Chromium refuses root otherwise
  return puppeteer.launch({
    executablePath: execSync('command -v chromium', { shell: '/bin/sh' }).toString().trim(),
    headless: false, // --headless above, as given
    args,
    protocolTimeout: WAIT * 2,
  });
}

// The board's output as it arrives, escapes removed, for waits in order (the terminal's
// buffer is redrawn by full-screen programs; the stream is not).
const CAPTURE = () => {
  window.__out = '';
  const Real = window.WebSocket;
  const dec = new TextDecoder();
  window.WebSocket = function (...a) {
    const ws = new Real(...a);
    ws.addEventListener('message', (e) => {
      if (typeof e.data !== 'string')
        window.__out += dec.decode(new Uint8Array(e.data), { stream: true }).replace(/\x1b\[[0-9;?]*[@-~]/g, '');
    });
    return ws;
  };
  window.WebSocket.prototype = Real.prototype;
  Object.assign(window.WebSocket, { OPEN: 1, CLOSED: 3 });
};

class Caller {
  constructor(page) { this.page = page; this.mark = 0; }

  static async open(browser, target, size = { width: 1100, height: 800 }) {
    const page = await browser.newPage();
    await page.setViewport(size);
    await page.evaluateOnNewDocument(CAPTURE);
    const c = new Caller(page);
    c.cdp = await page.createCDPSession();
    c.sent = [];
    await c.cdp.send('Network.enable');
    c.keys = ''; // the bytes of the binary frames, as the board gets them
    c.cdp.on('Network.webSocketFrameSent', (e) => {
      if (e.response.opcode === 1) c.sent.push(e.response.payloadData);
      if (e.response.opcode === 2) c.keys += Buffer.from(e.response.payloadData, 'base64').toString('latin1');
    });
    await page.goto(target);
    return c;
  }

  // Waits for text after what earlier waits took.
  async expect(text) {
    const at = await this.page.waitForFunction((t, m) => {
      const i = window.__out.indexOf(t, m);
      return i >= 0 ? i + t.length : 0;
    }, { timeout: WAIT, polling: 50 }, text, this.mark).then((h) => h.jsonValue()).catch(async () => {
      throw new Error('never saw ' + JSON.stringify(text) + ' in:\n' + (await this.out()).slice(-1500));
    });
    this.mark = at;
  }
  async out() { return this.page.evaluate(() => window.__out); }
  // Keys go to the tab in front, as a person's would.
  async front() {
    if (Caller.front !== this) await this.page.bringToFront();
    Caller.front = this;
  }
  async type(text) { await this.front(); await this.page.keyboard.type(text); }
  async press(...keys) { await this.front(); for (const k of keys) await this.page.keyboard.press(k); }
  async line(text) { await this.type(text); await this.press('Enter'); }
  async answer(prompt, text) { await this.expect(prompt); await this.line(text); }
  async ctrl(letter) {
    await this.front();
    await this.page.keyboard.down('Control');
    await this.page.keyboard.press(letter);
    await this.page.keyboard.up('Control');
  }

  // The terminal's buffer: every line, and the visible rows.
  async buffer() {
    return this.page.evaluate(() => {
      const b = window.term.buffer.active;
      const all = [];
      for (let i = 0; i < b.length; i++) all.push(b.getLine(i).translateToString(true));
      return { all, rows: all.slice(b.viewportY, b.viewportY + window.term.rows) };
    });
  }
  async waitInBuffer(text) {
    await this.page.waitForFunction((t) => {
      const b = window.term && window.term.buffer.active;
      if (!b) return false;
      for (let i = 0; i < b.length; i++) if (b.getLine(i).translateToString(true).includes(t)) return true;
      return false;
    }, { timeout: WAIT, polling: 50 }, text);
  }
  async status() { return this.page.$eval('#state', (e) => e.textContent); }

  async register(name, pw) {
    await this.answer('(or NEW', 'new');
    await this.answer('want to use: ', name);
    await this.expect('(y/N) ');
    await this.type('y');
    await this.answer('more): ', pw);
    await this.answer('once more: ', pw);
    await this.expect('Main (? lists): ');
  }

  // From the main menu: the board's first message, up to the reader's prompt.
  async readWelcome() {
    await this.line('m');
    await this.answer('Messages (? lists): ', 'r');
    await this.expect('From: Sysop');
    await this.expect('Welcome to the board');
    await this.expect('[Q]uit: ');
  }
}

// The screenshot against the screen text: a row shows ink exactly where the buffer has text,
// the board's colours are there, and (with art) the welcome's block art joins up without gaps.
async function checkScreenshot(c, shotFile, art) {
  const png = await c.page.screenshot({ encoding: 'base64' });
  fs.writeFileSync(shotFile, Buffer.from(png, 'base64'));
  const { rows } = await c.buffer();
  return c.page.evaluate(async (b64, rows, art) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const cv = document.createElement('canvas');
    cv.width = img.width; cv.height = img.height;
    const g = cv.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, img.width, img.height).data;
    const box = document.querySelector('.xterm-screen').getBoundingClientRect();
    const cw = box.width / window.term.cols, ch = box.height / window.term.rows;
    const at = (x, y) => { const i = (Math.round(y) * img.width + Math.round(x)) * 4; return [px[i], px[i + 1], px[i + 2]]; };
    const ink = (p) => Math.max(p[0], p[1], p[2]) > 60;
    const near = (p, hex, tol = 48) => [0, 1, 2].every((k) => Math.abs(p[k] - parseInt(hex.slice(1 + 2 * k, 3 + 2 * k), 16)) <= tol);
    const solid = (p) => near(p, '#55ffff', 8); // the art's own colour, no blending at a seam
    const result = { mismatched: [], colours: {}, gaps: [] };
    for (let r = 0; r < rows.length; r++) {
      let lit = false;
      for (let y = box.top + r * ch; y < box.top + (r + 1) * ch && !lit; y++)
        for (let x = box.left; x < box.left + rows[r].length * cw + cw && !lit; x++) lit = ink(at(x, y));
      if (lit !== (rows[r].trim() !== '')) result.mismatched.push(r + ': ' + JSON.stringify(rows[r]));
    }
    for (const hex of ['#ffff55', '#ffffff', '#55ffff', '#aaaaaa']) {
      let n = 0;
      for (let i = 0; i < px.length; i += 4) if (near([px[i], px[i + 1], px[i + 2]], hex)) n++;
      result.colours[hex] = n;
    }
    // Two rows of full blocks: a line across the middle of each, and down through both.
    const r0 = rows.findIndex((l) => l.includes('████'));
    if (!art) {
      // the block art is checked on the welcome screen
    } else if (r0 < 0 || !rows[r0 + 1].includes('████')) {
      result.gaps.push('no block rows');
    } else {
      const c0 = rows[r0].indexOf('█'), c1 = rows[r0].lastIndexOf('█');
      for (const r of [r0, r0 + 1]) {
        const y = box.top + (r + 0.5) * ch;
        for (let x = box.left + c0 * cw; x < box.left + (c1 + 1) * cw - 1; x++)
          if (!solid(at(x, y))) { result.gaps.push('row ' + r + ' x ' + x + ': ' + at(x, y)); break; }
      }
      const x = box.left + (c0 + 2.5) * cw;
      for (let y = box.top + r0 * ch; y < box.top + (r0 + 2) * ch - 1; y++)
        if (!solid(at(x, y))) { result.gaps.push('column at y ' + y + ': ' + at(x, y)); break; }
      const top = rows[r0 - 1], d0 = top.indexOf('═'), d1 = top.lastIndexOf('═');
      let joined = false; // some pixel row of the double line runs across every cell of it
      for (let y = box.top + (r0 - 1) * ch; y < box.top + r0 * ch && !joined; y++) {
        joined = true;
        for (let x = box.left + d0 * cw; x < box.left + (d1 + 1) * cw - 1 && joined; x++) joined = solid(at(x, y));
      }
      if (!joined) result.gaps.push('double line');
    }
    return result;
  }, png, rows, art);
}

async function fetchStatus(c, link) {
  return c.page.evaluate(async (u) => {
    const r = await fetch(u);
    return { status: r.status, body: await r.text() };
  }, link);
}

// A download through the link the board shows: the file once, then no more.
async function downloadOnce(c) {
  await c.answer('Files (? lists): ', 'l');
  await c.answer('Files (? lists): ', 'd');
  await c.answer('to download: ', '2');
  await c.expect('during this call):');
  await c.expect('Files (? lists): ');
  const link = (await c.buffer()).all.map((l) => l.trim()).find((l) => l.startsWith(url + 'download/'));
  assert.ok(link, 'no link under ' + url + ' on the screen');
  const once = await fetchStatus(c, link);
  assert.equal(once.status, 200);
  assert.equal(once.body, fs.readFileSync(path.join(board, 'files/general/RULES.TXT'), 'latin1'));
  assert.equal((await fetchStatus(c, link)).status, 404, 'a second fetch');
}

// ==== Scenarios ====

// One caller from the log-on prompt to the log-off: registers, reads the welcome message,
// answers it in Quillet with the keys a caller uses, downloads through a link, resizes the
// window, hangs up and calls again.
async function call(browser) {
  const c = await Caller.open(browser, url);
  await c.waitInBuffer('(or NEW');
  const first = { cols: await c.page.evaluate(() => window.term.cols), rows: await c.page.evaluate(() => window.term.rows) };
  assert.match(await c.status(), /^Connected/);
  const { all } = await c.buffer();
  assert.ok(all.some((l) => l.includes('╔════') && l.includes('╗')), 'box drawing in UTF-8:\n' + all.join('\n'));
  const welcome = await checkScreenshot(c, path.join(work, 'welcome.png'), true);
  assert.deepEqual(welcome.mismatched, [], 'rows with ink and rows with text differ');
  assert.deepEqual(welcome.gaps, [], 'block and box characters have gaps');
  await c.register('Brow Ser', 'secret1');

  const shot = await checkScreenshot(c, path.join(work, 'main-menu.png'), false);
  assert.deepEqual(shot.mismatched, [], 'rows with ink and rows with text differ');
  for (const [hex, n] of Object.entries(shot.colours)) assert.ok(n > 20, hex + ' missing: ' + JSON.stringify(shot.colours));
  assert.ok(!(await c.buffer()).all.join('\n').includes('\ufffd'), 'a replacement character');

  await c.readWelcome();
  await c.type('r');
  await c.expect('Quillet v1.4');
  const before = c.keys.length;
  await c.type('Thanks for tha');
  await c.press('Backspace', 'Backspace');
  await c.type('he welcome!');
  await c.press('Enter');
  await c.type('Second linee');
  await c.press('ArrowLeft', 'Delete', 'Home');
  await c.type('>');
  await c.press('End');
  await c.type('<');
  await c.press('ArrowUp', 'End');
  await c.type(' :)');
  await c.press('PageDown', 'PageUp', 'ArrowDown', 'ArrowRight');
  await c.ctrl('z');
  await c.expect('Your message is saved as #2');
  // What the keys sent: the sequences a telnet client in an xterm sends (DEL for Backspace).
  assert.equal(JSON.stringify(c.keys.slice(before)), JSON.stringify('Thanks for tha\x7f\x7fhe welcome!\rSecond linee' +
    '\x1b[D\x1b[3~\x1b[H>\x1b[F<\x1b[A\x1b[F :)\x1b[6~\x1b[5~\x1b[B\x1b[C\x1a'));
  await c.answer('Messages (? lists): ', 'q');

  await c.answer('Main (? lists): ', 'f');
  await downloadOnce(c);
  await c.line('q');

  // A larger window: more rows and columns, and the call is told.
  await c.page.setViewport({ width: 1400, height: 900 });
  await c.page.waitForFunction((w) => window.term.cols > w, { timeout: WAIT }, first.cols);
  const now = await c.page.evaluate(() => [window.term.cols, window.term.rows]);
  const resized = 'resize ' + now[0] + ' ' + now[1];
  await until('the page to send ' + resized + ': ' + JSON.stringify(c.sent), () => c.sent.includes(resized));

  await c.answer('Main (? lists): ', 'g');
  await c.expect('Thanks for calling');
  await c.page.waitForFunction(() => !document.getElementById('again').hidden, { timeout: WAIT });
  assert.match(await c.status(), /^Disconnected: the call has ended/);
  await c.page.click('#again');
  await c.expect('(or NEW');
  assert.match(await c.status(), /^Connected/);
  await c.page.close();
  console.log(JSON.stringify({ first, resized }));
}

// The file a call's host writes its console to (the first line names the call).
function callLogWith(text) {
  const dir = path.join(board, 'logs');
  for (const f of fs.existsSync(dir) ? fs.readdirSync(dir) : []) {
    const s = fs.readFileSync(path.join(dir, f), 'latin1');
    if (s.includes(text)) return s;
  }
  return '';
}

async function until(what, done) {
  for (let i = 0; i < WAIT / 100; i++) {
    if (done()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(what);
}

// Two callers at once; one closes its tab: its host ends (its map saved) while the other
// call goes on.
async function two(browser) {
  const a = await Caller.open(browser, url), b = await Caller.open(browser, url);
  await a.register('Ann Web', 'secret1');
  await b.register('Bob Web', 'secret2');
  for (const c of [a, b]) {
    await c.readWelcome();
    await c.type('q');
    await c.expect('Messages (? lists): ');
  }
  await a.page.close();
  await until('the closed tab\'s call to end', () => /Hello, Ann Web[\s\S]*call ended, exit code 0/.test(callLogWith('Hello, Ann Web')));
  const map = fs.readFileSync(path.join(board, 'msgmap/Ann Web'), 'latin1');
  assert.match(map, /local: 1/);
  assert.equal(callLogWith('Hello, Bob Web').includes('call ended'), false, 'the other call goes on');
  await b.line('q');
  await b.answer('Main (? lists): ', 'who');
  await b.expect('You are Bob Web');
  await b.answer('Main (? lists): ', 'g');
  await b.expect('Thanks for calling');
  await b.page.close();
}

// Over TLS, with the board full after the first caller.
async function tlsFull(browser) {
  const a = await Caller.open(browser, url);
  await a.waitInBuffer('(or NEW');
  assert.match(await a.status(), /^Connected/);
  assert.equal(await a.page.evaluate(() => location.protocol), 'https:');
  const b = await Caller.open(browser, url);
  await b.waitInBuffer('The board is full: all 1 lines are busy.');
  await b.page.waitForFunction(() => !document.getElementById('again').hidden, { timeout: WAIT });
  assert.match(await b.status(), /^Disconnected: the board is full/);
  await a.answer('(or NEW', 'new');
  await a.expect('want to use: ');
  await a.page.close();
  await b.page.close();
}

// Through a reverse proxy doing TLS, under a path of its own: the page, its websocket and the
// download links all go through the proxy.
async function proxied(browser) {
  const c = await Caller.open(browser, url);
  await c.waitInBuffer('(or NEW');
  assert.equal(await c.page.evaluate(() => location.protocol), 'https:');
  await c.register('Pro Xy', 'secret1');
  await c.line('f');
  await downloadOnce(c);
  await c.line('q');
  await c.answer('Main (? lists): ', 'g');
  await c.expect('Thanks for calling');
  await c.page.close();
}

const scenarios = { call, two, 'tls-full': tlsFull, proxied };

(async () => {
  const browser = await launch(url.startsWith('https:') ? ['--ignore-certificate-errors'] : []);
  try {
    await scenarios[scenario](browser);
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
