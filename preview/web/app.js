// The preview page.  Every "after" pixel shown here comes from the server,
// which whitens with the module itself; this script only asks for images,
// shows them, and draws the histogram from the server's counts and tables.
'use strict';

const $ = (id) => document.getElementById(id);

const ZOOM_SIZE = 256;        // full-resolution pixels per side of the 1:1 view
const CACHE_SIZE = 40;        // "after" views kept per page, by strength

const state = {
  info: null,                 // /api/info
  tones: null,                // /api/tones, indexed by strength + 100
  doc: null,                  // the opened page (/api/pages answer)
  source: null,               // {upload: File} or {fileIndex: n}, to reopen other pages
  strength: 0,
  background: 'auto',         // global, local or auto, as bkgremoval --background
  sameStrength: false,        // the command uses one strength for every page
  opening: 0,                 // count of opens, so that only the latest is shown
  divider: 0.5,               // fraction of the width shown "before"
  zoomPoint: null,            // {x, y} in full-resolution pixels
};

// ---- messages ---------------------------------------------------------

function showMessage(text, kind) {
  const message = $('message');
  message.textContent = text;
  message.className = kind === 'info' ? 'info' : '';
  message.hidden = false;
}

function clearMessage() {
  $('message').hidden = true;
  $('message').textContent = '';
}

// The server answers failures with {"error": text}; a dropped connection
// or a page that is not JSON still gets a readable message.
async function failureText(response) {
  try {
    const body = await response.json();
    if (body && body.error) return body.error;
  } catch (e) { /* fall through */ }
  return `The server answered ${response.status} ${response.statusText}.`;
}

async function fetchJson(url, options) {
  let response;
  try {
    response = await fetch(url, options);
  } catch (e) {
    throw new Error('The server cannot be reached; is bkgremoval-preview still running?');
  }
  if (!response.ok) throw new Error(await failureText(response));
  return response.json();
}

// ---- images that follow the slider -----------------------------------

// Loads images one at a time and shows only the newest wanted one: while a
// request runs, further wishes replace each other, so a fast slider skips
// the strengths it passed over instead of queueing them.  Changing the
// page aborts what is running.
class LatestImage {
  constructor(onShow) {
    this.onShow = onShow;
    this.wishes = 0;          // count of want() calls, to order the answers
    this.shownWish = 0;       // the wish whose image is on screen
    this.wanted = null;       // {key, url, wish}
    this.running = null;      // {key, controller}
    this.cache = new Map();   // key -> object URL, oldest first
  }

  want(key, url) {
    this.wishes += 1;
    const wish = { key, url, wish: this.wishes };
    const cached = this.cache.get(key);
    if (cached) {
      this.cache.delete(key);
      this.cache.set(key, cached);
      this.wanted = null;
      this.show(wish, cached);
    } else if (this.running && this.running.key === key) {
      this.running.wish = wish.wish;  // already on its way
      this.wanted = null;
    } else {
      this.wanted = wish;
      if (!this.running) this.next();
    }
  }

  show(wish, objectUrl) {
    if (wish.wish <= this.shownWish) return;  // a newer image is on screen
    this.shownWish = wish.wish;
    this.shownUrl = objectUrl;
    this.onShow(wish.key, objectUrl);
  }

  async next() {
    const wish = this.wanted;
    this.wanted = null;
    if (!wish) return;
    const controller = new AbortController();
    this.running = { key: wish.key, wish: wish.wish, controller };
    try {
      const response = await fetch(wish.url, { signal: controller.signal });
      if (!response.ok) throw new Error(await failureText(response));
      const objectUrl = URL.createObjectURL(await response.blob());
      if (controller.signal.aborted) {
        URL.revokeObjectURL(objectUrl);
        return;
      }
      this.remember(wish.key, objectUrl);
      this.show({ key: wish.key, wish: this.running.wish }, objectUrl);
    } catch (e) {
      if (e.name !== 'AbortError') showMessage(e.message);
    } finally {
      if (this.running && this.running.controller === controller) this.running = null;
    }
    if (!this.running && this.wanted) this.next();
  }

  remember(key, objectUrl) {
    this.cache.set(key, objectUrl);
    while (this.cache.size > CACHE_SIZE) {
      const [oldKey, oldUrl] = this.cache.entries().next().value;
      this.cache.delete(oldKey);
      // The image on screen may still use it; it goes when replaced.
      if (oldUrl !== this.shownUrl) URL.revokeObjectURL(oldUrl);
    }
  }

  reset() {
    if (this.running) this.running.controller.abort();
    this.running = null;
    this.wanted = null;
    for (const objectUrl of this.cache.values()) URL.revokeObjectURL(objectUrl);
    this.cache.clear();
    this.shownUrl = null;
  }
}

const afterView = new LatestImage((key, objectUrl) => {
  const after = $('after');
  const [background, strength] = key.split(':');
  after.onload = () => {
    after.dataset.strength = strength;
    after.dataset.background = background;
    after.dataset.page = state.doc ? state.doc.id : '';
  };
  after.src = objectUrl;
});

const zoomAfter = new LatestImage((key, objectUrl) => {
  const image = $('zoom-after');
  image.onload = () => { image.dataset.key = key; };
  image.src = objectUrl;
});

// ---- background modes -------------------------------------------------

// The way the page is whitened: auto is local where the page's paper tone
// varies beyond what one curve whitens, as bkgremoval decides.
function resolvedBackground() {
  if (state.background !== 'auto') return state.background;
  return state.doc && state.doc.suggestsLocal ? 'local' : 'global';
}

// GetBkgLevel's proposal with the global curve, the paper map's (which does
// not count text or photos and does not depend on the resolution) with the
// local one; auto takes the proposal of the curve it chooses, as bkgremoval
// --background auto does, so that an evenly lit page gets exactly the
// global curve's result.
function proposalFor(background) {
  const doc = state.doc;
  const resolved = background === 'auto' ? (doc.suggestsLocal ? 'local' : 'global') : background;
  return resolved === 'global' ? doc.proposed : doc.localProposed;
}

function showBackground() {
  const doc = state.doc;
  if (!doc) return;
  const background = resolvedBackground();
  $('proposed').textContent = String(proposalFor(state.background));
  $('background-choice').textContent = state.background !== 'auto' ? ''
      : background === 'local' ? 'auto: local, as the paper tone varies across the page'
          : 'auto: the global curve, as the page is evenly lit';
}

function setBackground(background) {
  const proposedBefore = state.doc ? proposalFor(state.background) : null;
  state.background = background;
  showBackground();
  if (!state.doc) return;
  // A strength left at the old proposal follows to the new one.
  const proposed = proposalFor(state.background);
  setStrength(state.strength === Math.max(0, proposedBefore) ? proposed : state.strength);
}

function showPaperMap() {
  const doc = state.doc;
  const map = $('paper-map');
  const wanted = $('show-map').checked && doc && doc.paperMap;
  $('show-map').disabled = !doc || !doc.paperMap;
  if (doc && !doc.paperMap) {
    $('map-note').textContent = '(this page holds too little paper to map; ' +
        'the local whitening gives it the global curve)';
  }
  if (wanted && map.dataset.page !== doc.id) {
    map.onload = () => { map.dataset.page = doc.id; };
    map.src = pageUrl('paper-map.png');
  }
  map.hidden = !wanted;
}

function pageUrl(path) {
  return `/api/pages/${encodeURIComponent(state.doc.id)}/${path}`;
}

// ---- opening pages ----------------------------------------------------

function pageNumber() {
  return Math.max(1, parseInt($('page-number').value, 10) || 1);
}

async function openUpload(file, page = 1) {
  state.source = { upload: file };
  $('file-list').value = '';  // the list names the command line's file on show
  const url = `/api/pages?name=${encodeURIComponent(file.name)}&page=${page}`;
  await openWith(url, { method: 'POST', body: file,
                        headers: { 'Content-Type': 'application/octet-stream' } });
}

async function openCommandLineFile(index, page = 1) {
  state.source = { fileIndex: index };
  await openWith(`/api/files/${index}?page=${page}`, { method: 'POST', body: '' });
}

// Opens wait for the server; when a newer open starts meanwhile (another
// file chosen, or dropped), the older one's answer is not shown.
async function openWith(url, options) {
  state.opening += 1;
  const opening = state.opening;
  document.body.dataset.busy = 'opening';
  showMessage('Opening the page…', 'info');
  try {
    const doc = await fetchJson(url, options);
    if (opening !== state.opening) return;
    clearMessage();
    showDocument(doc);
  } catch (e) {
    if (opening === state.opening) showMessage(e.message);
  } finally {
    if (opening === state.opening) delete document.body.dataset.busy;
  }
}

function reopenOtherPage() {
  if (!state.source) return;
  const page = pageNumber();
  if (state.source.upload) openUpload(state.source.upload, page);
  else openCommandLineFile(state.source.fileIndex, page);
}

function showDocument(doc) {
  afterView.reset();
  zoomAfter.reset();
  state.doc = doc;
  state.zoomPoint = null;
  $('zoom').hidden = true;
  $('workspace').hidden = false;
  $('page-name').textContent = doc.name;
  const kind = doc.colour ? 'colour' : 'grey';
  const dpi = doc.dpi > 0 ? `, ${doc.dpi} dpi` : '';
  const pages = doc.pages > 1 ? `, page ${doc.page} of ${doc.pages}` : '';
  $('page-facts').textContent =
      `${doc.width} × ${doc.height} ${kind} ${doc.formatLabel}${dpi}${pages}`;
  $('view-facts').textContent = doc.view.width === doc.width
      ? 'The view shows the page at full size.'
      : `The view shows a copy reduced to ${doc.view.width} × ${doc.view.height}; ` +
        'the 1:1 view and the download use the full page.';
  $('page-choice').hidden = doc.pages <= 1;
  $('page-number').max = String(doc.pages);
  $('page-number').value = String(doc.page);
  $('page-count').textContent = String(doc.pages);
  $('same-strength-choice').hidden = doc.pages <= 1;
  $('mid-tone').textContent = String(doc.midTone);
  showBackground();
  delete $('paper-map').dataset.page;
  showPaperMap();
  const before = $('before');
  before.onload = () => { before.dataset.page = doc.id; };
  before.src = pageUrl('before.png');
  $('after').removeAttribute('src');
  delete $('after').dataset.strength;
  setStrength(proposalFor(state.background));
}

// ---- strength ---------------------------------------------------------

function tone(strength) {
  return state.tones ? state.tones[strength + 100] : null;
}

function whitePointText(strength) {
  const entry = tone(strength);
  if (!entry || entry.whitePoint === null) return 'none (strength 0 leaves the page as it is)';
  return String(entry.whitePoint);
}

// A negative strength leaves a page as strength 0 does, so the slider
// starts at 0; a negative proposal is shown as it is and used as 0.
function setStrength(strength) {
  strength = Math.max(0, strength);
  state.strength = strength;
  $('strength').value = String(strength);
  $('strength-value').textContent = String(strength);
  $('white-point').textContent = whitePointText(strength);
  drawHistogram();
  updateDownload();
  if (!state.doc) return;
  const background = resolvedBackground();
  afterView.want(`${background}:${strength}`,
                 pageUrl(`after.png?strength=${strength}&mode=${background}`));
  if (state.zoomPoint) requestZoomAfter();
}

function updateDownload() {
  const doc = state.doc;
  if (!doc) return;
  // bkgremoval proposes a strength for each page of a multi-page file on
  // its own, unless one strength is asked for every page.
  const strength = doc.pages > 1 && !state.sameStrength ? 'auto' : String(state.strength);
  // A PDF is downloaded whole, as the command makes it; an image file's
  // page as it is shown.
  const link = $('download');
  const pdf = doc.format === 'pdf';
  link.href = pageUrl(
      `download?strength=${pdf ? strength : state.strength}&mode=${state.background}`);
  link.setAttribute('download', '');
  link.textContent = pdf ? 'Download the whitened PDF' : 'Download the whitened page';
  $('command').textContent =
      `bkgremoval --background ${state.background} --strength ${strength} ${doc.commandArguments}`;
  $('copy-state').textContent = '';
}

async function copyCommand() {
  const text = $('command').textContent;
  try {
    await navigator.clipboard.writeText(text);
    $('copy-state').textContent = 'Copied.';
  } catch (e) {
    // Without clipboard access, select the text for a manual copy.
    const range = document.createRange();
    range.selectNodeContents($('command'));
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    $('copy-state').textContent = 'Selected: press Ctrl+C to copy.';
  }
}

// ---- histogram --------------------------------------------------------

function drawHistogram() {
  const canvas = $('histogram');
  const g = canvas.getContext('2d');
  const width = canvas.width;
  const height = canvas.height;
  g.clearRect(0, 0, width, height);
  const doc = state.doc;
  if (!doc) return;
  const column = width / 256;
  const entry = tone(state.strength);
  const whitePoint = entry && entry.whitePoint !== null && state.strength > 0
      ? entry.whitePoint : null;

  if (whitePoint !== null) {           // the levels that become white
    g.fillStyle = 'rgba(209, 36, 47, 0.10)';
    g.fillRect(whitePoint * column, 0, width - whitePoint * column, height);
  }
  // Square roots keep a few dark pixels of text visible beside the
  // paper's peak.
  const peak = Math.sqrt(Math.max(1, ...doc.histogram));
  g.fillStyle = '#8c959f';
  doc.histogram.forEach((count, level) => {
    const bar = (Math.sqrt(count) / peak) * (height - 4);
    g.fillRect(level * column, height - bar, Math.max(1, column - 0.5), bar);
  });

  if (entry && entry.table) {          // output level over input level
    g.strokeStyle = '#1d2125';
    g.lineWidth = 1;
    g.beginPath();
    entry.table.forEach((output, input) => {
      const x = (input + 0.5) * column;
      const y = height - 1 - (output / 255) * (height - 2);
      if (input === 0) g.moveTo(x, y); else g.lineTo(x, y);
    });
    g.stroke();
  }
  marker(g, doc.midTone, column, height, '#1f6feb', [5, 4]);
  if (whitePoint !== null) marker(g, whitePoint, column, height, '#d1242f', []);
}

function marker(g, level, column, height, colour, dash) {
  g.save();
  g.strokeStyle = colour;
  g.lineWidth = 2;
  g.setLineDash(dash);
  g.beginPath();
  g.moveTo((level + 0.5) * column, 0);
  g.lineTo((level + 0.5) * column, height);
  g.stroke();
  g.restore();
}

// ---- before/after divider and 1:1 zoom --------------------------------

function setDivider(fraction) {
  state.divider = Math.min(1, Math.max(0, fraction));
  const percent = state.divider * 100;
  $('after').style.clipPath = `inset(0 0 0 ${percent}%)`;
  $('divider').style.left = `${percent}%`;
  $('divider').setAttribute('aria-valuenow', String(Math.round(percent)));
}

function fractionAt(event) {
  const box = $('compare').getBoundingClientRect();
  return (event.clientX - box.left) / box.width;
}

function setupDivider() {
  const divider = $('divider');
  divider.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    event.stopPropagation();
    divider.setPointerCapture(event.pointerId);
    const move = (e) => setDivider(fractionAt(e));
    const up = () => {
      divider.removeEventListener('pointermove', move);
      divider.removeEventListener('pointerup', up);
      divider.removeEventListener('pointercancel', up);
    };
    divider.addEventListener('pointermove', move);
    divider.addEventListener('pointerup', up);
    divider.addEventListener('pointercancel', up);
  });
  divider.addEventListener('click', (event) => event.stopPropagation());
  divider.addEventListener('keydown', (event) => {
    const step = event.shiftKey ? 0.1 : 0.02;
    if (event.key === 'ArrowLeft') setDivider(state.divider - step);
    else if (event.key === 'ArrowRight') setDivider(state.divider + step);
    else return;
    event.preventDefault();
  });
  $('compare').addEventListener('click', (event) => {
    if (!state.doc) return;
    const box = $('compare').getBoundingClientRect();
    const x = Math.floor(((event.clientX - box.left) / box.width) * state.doc.width);
    const y = Math.floor(((event.clientY - box.top) / box.height) * state.doc.height);
    showZoom(Math.min(state.doc.width - 1, Math.max(0, x)),
             Math.min(state.doc.height - 1, Math.max(0, y)));
  });
  $('zoom-close').addEventListener('click', () => {
    state.zoomPoint = null;
    $('zoom').hidden = true;
  });
}

function cropQuery() {
  return `crop.png?x=${state.zoomPoint.x}&y=${state.zoomPoint.y}&size=${ZOOM_SIZE}`;
}

function showZoom(x, y) {
  state.zoomPoint = { x, y };
  zoomAfter.reset();
  $('zoom').hidden = false;
  $('zoom-before').src = pageUrl(cropQuery());
  requestZoomAfter();
  // Below a tall page the view would open out of sight.
  $('zoom').scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

function requestZoomAfter() {
  const query = `${cropQuery()}&strength=${state.strength}&mode=${resolvedBackground()}`;
  zoomAfter.want(query, pageUrl(query));
}

// ---- choosing and dropping files --------------------------------------

function setupOpening() {
  $('file-input').addEventListener('change', () => {
    const file = $('file-input').files[0];
    if (file) openUpload(file);
    $('file-input').value = '';
  });
  $('file-list').addEventListener('change', () => {
    const value = $('file-list').value;
    if (value !== '') openCommandLineFile(Number(value));
  });
  $('page-number').addEventListener('change', reopenOtherPage);

  let depth = 0;  // dragenter/dragleave pairs, child elements included
  const overlay = $('drop-overlay');
  const carriesFiles = (event) =>
      event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  window.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    depth += 1;
    overlay.hidden = false;
  });
  window.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) overlay.hidden = true;
  });
  window.addEventListener('dragover', (event) => {
    if (carriesFiles(event)) event.preventDefault();
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    overlay.hidden = true;
    const file = event.dataTransfer.files[0];
    if (file) openUpload(file);
  });
}

function listCommandLineFiles(files) {
  const list = $('file-list');
  for (const file of files) {
    const option = document.createElement('option');
    option.value = String(file.index);
    option.textContent = file.name;
    list.appendChild(option);
  }
  list.hidden = files.length === 0;
}

async function start() {
  setupOpening();
  setupDivider();
  setDivider(0.5);
  $('strength').addEventListener('input', () => setStrength(Number($('strength').value)));
  $('use-proposed').addEventListener('click', () => {
    if (state.doc) setStrength(proposalFor(state.background));
  });
  for (const choice of document.querySelectorAll('input[name="background"]')) {
    choice.addEventListener('change', () => { if (choice.checked) setBackground(choice.value); });
  }
  $('show-map').addEventListener('change', showPaperMap);
  $('copy-command').addEventListener('click', copyCommand);
  $('same-strength').addEventListener('change', () => {
    state.sameStrength = $('same-strength').checked;
    updateDownload();
  });
  try {
    const [info, tones] = await Promise.all([fetchJson('/api/info'), fetchJson('/api/tones')]);
    state.info = info;
    state.tones = tones.strengths;
    listCommandLineFiles(info.files);
    // With files on the command line, the page opens on the first one.
    if (info.files.length > 0 && !state.source) {
      $('file-list').value = String(info.files[0].index);
      await openCommandLineFile(info.files[0].index);
    }
    if (info.fileProblems.length > 0) {
      showMessage(`Not offered, as they cannot be opened: ${info.fileProblems.join('; ')}`);
    }
    document.body.dataset.ready = 'true';
  } catch (e) {
    showMessage(e.message);
  }
}

start();
