/* The board's terminal page: xterm.js on a websocket to the gateway's /call. Binary frames
 * carry the caller's keys (UTF-8, as xterm.js types them: the same bytes a telnet client
 * sends) and the board's output; a text frame "resize COLS ROWS" tells the call the new
 * window size. The terminal is 80x25 at its default font size; a larger window gets more
 * rows and columns, a smaller one a smaller font down to 8px before it gets fewer. */
'use strict';

(function () {
  // The 16 colours of the PC's text mode, in ANSI order.
  const PC = {
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const FONT = 16, MIN_FONT = 8, COLS = 80, ROWS = 25;

  const term = new Terminal({
    cols: COLS, rows: ROWS, fontSize: FONT, lineHeight: 1, letterSpacing: 0,
    fontFamily: '"Tandemoor Mono", "DejaVu Sans Mono", monospace',
    fontWeight: 'normal', fontWeightBold: 'normal', drawBoldTextInBrightColors: true,
    theme: Object.assign({ background: PC.black, foreground: PC.white, cursor: PC.white }, PC),
    cursorBlink: true, scrollback: 1000, customGlyphs: true,
  });
  window.term = term;
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new WebLinksAddon.WebLinksAddon());

  const state = document.getElementById('state');
  const again = document.getElementById('again');
  const encoder = new TextEncoder();
  let ws = null;

  function show(text, up) {
    state.textContent = text;
    document.getElementById('status').className = up ? 'up' : 'down';
    again.hidden = up;
  }

  // The rows and columns for the window: at least 80x25 while the font can shrink.
  function size() {
    let font = FONT;
    term.options.fontSize = font;
    let dims = fit.proposeDimensions();
    while (dims && (dims.cols < COLS || dims.rows < ROWS) && font > MIN_FONT) {
      font--;
      term.options.fontSize = font;
      dims = fit.proposeDimensions();
    }
    if (dims && dims.cols > 0 && dims.rows > 0 && (dims.cols !== term.cols || dims.rows !== term.rows))
      term.resize(dims.cols, dims.rows);
  }

  function call() {
    const url = new URL('call', location.href);
    url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '?cols=' + term.cols + '&rows=' + term.rows +
                 '&base=' + encodeURIComponent(new URL('.', location.href).href);
    show('Calling the board…', true);
    again.hidden = true;
    ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => show('Connected to ' + location.host, true);
    ws.onmessage = (e) => { if (typeof e.data !== 'string') term.write(new Uint8Array(e.data)); };
    ws.onclose = (e) => {
      show('Disconnected' + (e.reason ? ': ' + e.reason : ''), false);
      ws = null;
    };
  }

  term.onData((keys) => { if (ws && ws.readyState === WebSocket.OPEN) ws.send(encoder.encode(keys)); });
  term.onResize(({ cols, rows }) => {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send('resize ' + cols + ' ' + rows);
  });
  window.addEventListener('resize', size);
  again.addEventListener('click', () => { term.reset(); call(); term.focus(); });

  // Measure with the served font, not a fallback that happens to be there first.
  document.fonts.load(FONT + 'px "Tandemoor Mono"').catch(() => {}).then(() => {
    term.open(document.getElementById('terminal'));
    // The canvas renderer draws box drawing and block characters itself, cell-exact: no
    // seams between the cells of ANSI art, whatever the font.
    term.loadAddon(new CanvasAddon.CanvasAddon());
    size();
    term.focus();
    call();
  });
})();
