// The preview page in a real browser: headless Chromium from the system,
// driven by playwright-core, against the real bkgremoval-preview process.
// Every pixel it checks is compared with what the module's own programs
// make of the same file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';

import { Reference, rgbAt } from './reference.mjs';
import { startServer } from './server.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the test is run through CTest)`);
  return value;
};

// playwright-core is installed into the build folder, not beside this file.
const { chromium } = createRequire(path.join(env('PREVIEW_PACKAGES_DIR'), 'package.json'))(
    'playwright-core');

const PREVIEW = env('PREVIEW_BIN');
const WORK_DIR = env('PREVIEW_TEST_DIR');
const SAMPLES = env('PREVIEW_SAMPLES_DIR');
const COLOUR_SAMPLE = path.join(SAMPLES, 'book-page-colour.jpg');  // larger than the view
const GREY_SAMPLE = path.join(SAMPLES, 'book-scan-gutter-grey.jpg');
const UNEVEN_SAMPLE = path.join(SAMPLES, 'page-uneven-light-grey.png');
const NEWSPAPER_SAMPLE = path.join(SAMPLES, 'newspaper-photo.png');
// Named on the command line beside GREY_SAMPLE, and not offered.
const MISSING_FILE = path.join(WORK_DIR, 'no-such-page.png');
const NOT_A_PAGE = path.join(WORK_DIR, 'notes.txt');
const SCREENSHOT = process.env.PREVIEW_SCREENSHOT || path.join(WORK_DIR, 'preview.png');
const STRENGTH = 64;  // the strength the slider is moved to
const WAIT_MS = 15_000;

const CHROMIUM_ARGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                       '--disable-background-networking', '--disable-component-update',
                       '--disable-sync'];

const reference = new Reference({
  imageengine: env('IMAGEENGINE_BIN'),
  bkgremoval: process.env.BKGREMOVAL_BIN,
  workDir: WORK_DIR,
});

let server;
let browser;
let page;
const pageErrors = [];

// The RGB values of the image element's pixels at the given points, read
// back from a canvas at the image's natural size.
async function imagePixels(selector, points) {
  return page.$eval(selector, (image, at) => {
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    return at.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }, points);
}

async function naturalSize(selector) {
  return page.$eval(selector, (image) => [image.naturalWidth, image.naturalHeight]);
}

async function download(url, file) {
  const response = await fetch(url);
  assert.equal(response.status, 200, `${url} answered ${response.status}`);
  fs.writeFileSync(file, Buffer.from(await response.arrayBuffer()));
  return file;
}

function assertSamePixels(actual, expected, what) {
  assert.deepEqual([actual.width, actual.height, actual.channels],
                   [expected.width, expected.height, expected.channels], `${what}: geometry`);
  assert.ok(Buffer.compare(Buffer.from(actual.data), Buffer.from(expected.data)) === 0,
            `${what}: pixels differ`);
}

// A grid of points over the view, for spot checks of the displayed images.
function spotPoints(width, height, across = 40) {
  const points = [];
  for (let i = 0; i < across; i += 1) {
    for (let j = 0; j < across; j += 1) {
      points.push([Math.floor(((i + 0.5) * width) / across),
                   Math.floor(((j + 0.5) * height) / across)]);
    }
  }
  return points;
}

async function setSlider(strength) {
  await page.locator('#strength').fill(String(strength));
  await page.waitForSelector(`#after[data-strength="${strength}"]`, { timeout: WAIT_MS });
}

// Types a page number and leaves the field, as a user does.
async function choosePage(number) {
  const field = page.locator('#page-number');
  await field.fill(String(number));
  await field.blur();
}

async function openUpload(file) {
  const opened = page.waitForResponse((r) => r.url().includes('/api/pages?'));
  await page.setInputFiles('#file-input', file);
  return opened;
}

before(async () => {
  fs.mkdirSync(WORK_DIR, { recursive: true });
  for (const sample of [COLOUR_SAMPLE, GREY_SAMPLE, UNEVEN_SAMPLE, NEWSPAPER_SAMPLE]) {
    assert.ok(fs.existsSync(sample), `sample page missing: ${sample}`);
  }
  fs.rmSync(MISSING_FILE, { force: true });
  fs.writeFileSync(NOT_A_PAGE, 'not a page\n');
  server = await startServer(PREVIEW, [GREY_SAMPLE, MISSING_FILE, NOT_A_PAGE]);
  browser = await chromium.launch({ executablePath: env('CHROMIUM'), args: CHROMIUM_ARGS });
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 },
                                             acceptDownloads: true });
  page = await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(server.address);
  await page.waitForSelector('body[data-ready]', { timeout: WAIT_MS });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop('SIGTERM');
});

describe('the files named on the command line', () => {
  test('open the page on the first one, whitened locally where it is shaded', async () => {
    assert.equal(await page.textContent('#page-name'), path.basename(GREY_SAMPLE));
    assert.equal(await page.inputValue('#file-list'), '0');
    // The gutter's shade makes auto choose the local whitening, at the
    // strength that the paper map proposes.
    const doc = await page.evaluate(() => state.doc);
    assert.equal(doc.suggestsLocal, true);
    await page.waitForSelector(
        `#after[data-background="local"][data-strength="${doc.localProposed}"]`,
        { timeout: WAIT_MS });
    assert.equal(Number(await page.textContent('#proposed')), doc.localProposed);
    assert.match(await page.textContent('#background-choice'), /^auto: local/);
  });

  test('switch to the global curve at the strength GetBkgLevel proposes', async () => {
    const expected = await reference.proposedStrength(GREY_SAMPLE);
    await page.check('input[name="background"][value="global"]');
    await page.waitForSelector(`#after[data-background="global"][data-strength="${expected}"]`,
                               { timeout: WAIT_MS });
    assert.equal(Number(await page.textContent('#proposed')), expected);
    assert.match(await page.textContent('#command'), /^bkgremoval --background global --strength /);
  });

  test('that cannot be opened are named at start-up and on the page', async () => {
    for (const file of [MISSING_FILE, NOT_A_PAGE]) {
      assert.match(server.stderr(), new RegExp(`^bkgremoval-preview: ${file}: `, 'm'));
      assert.ok((await page.textContent('#message')).includes(`${file}: `), file);
    }
    assert.equal(await page.locator('#file-list option').count(), 2);  // the prompt and one file
  });
});

describe('an uploaded colour page', () => {
  let doc;
  let viewPoints;

  test('shows the strength that GetBkgLevel proposes and starts the slider there', async () => {
    const response = await openUpload(COLOUR_SAMPLE);
    assert.equal(response.status(), 200);
    await page.waitForSelector('#page-name:text("book-page-colour.jpg")');
    doc = await page.evaluate(() => state.doc);  // the page's own copy of the answer
    for (const view of ['#before', '#after']) {
      await page.waitForSelector(`${view}[data-page="${doc.id}"]`, { timeout: WAIT_MS });
    }
    const expected = await reference.proposedStrength(COLOUR_SAMPLE);
    assert.equal(Number(await page.textContent('#proposed')), expected);
    assert.equal(Number(await page.inputValue('#strength')), expected);
    assert.equal(await page.getAttribute('#after', 'data-strength'), String(expected));
    // Negative strengths change nothing, so the slider does not offer them.
    assert.equal(await page.getAttribute('#strength', 'min'), '0');
    assert.equal(await page.isVisible('#same-strength-choice'), false);
  });

  test('views a reduced copy no longer than 1200 pixels', async () => {
    const [width, height] = await naturalSize('#before');
    assert.deepEqual([width, height], [doc.view.width, doc.view.height]);
    assert.equal(Math.max(width, height), 1200);
    assert.ok(doc.width > width && doc.height > height);
    viewPoints = spotPoints(width, height);
  });

  test('moving the slider shows the module\'s output for the new strength', async () => {
    const atProposal = await imagePixels('#after', viewPoints);
    await setSlider(STRENGTH);
    const moved = await imagePixels('#after', viewPoints);
    assert.notDeepEqual(moved, atProposal, 'the after view did not change');

    // The server's reduced "before" copy, whitened by the reference.
    const beforeFile = await download(`${server.address}api/pages/${doc.id}/before.png`,
                                      path.join(WORK_DIR, 'view-before.png'));
    const referenceFile = path.join(WORK_DIR, `view-reference-${STRENGTH}.png`);
    await reference.whiten(beforeFile, STRENGTH, referenceFile);
    const expected = await reference.pixels(referenceFile);
    assert.deepEqual(moved, viewPoints.map(([x, y]) => rgbAt(expected, x, y)));

    const served = await download(`${server.address}api/pages/${doc.id}/after.png?strength=${STRENGTH}`,
                                  path.join(WORK_DIR, `view-after-${STRENGTH}.png`));
    assertSamePixels(await reference.pixels(served), expected, 'served after view');
  });

  test('a fast slider ends on its last strength, however the answers arrive', async () => {
    // Strengths in quick succession, without waiting for their images.
    for (const strength of [10, 25, 40, 55, 70, 85, 20, 90]) {
      await page.$eval('#strength', (slider, value) => {
        slider.value = String(value);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      }, strength);
    }
    await page.waitForSelector('#after[data-strength="90"]', { timeout: WAIT_MS });
    await page.waitForLoadState('networkidle');
    assert.equal(await page.getAttribute('#after', 'data-strength'), '90');
    const served = await download(`${server.address}api/pages/${doc.id}/after.png?strength=90`,
                                  path.join(WORK_DIR, 'view-after-90.png'));
    const expected = await reference.pixels(served);
    assert.deepEqual(await imagePixels('#after', viewPoints),
                     viewPoints.map(([x, y]) => rgbAt(expected, x, y)));
    await setSlider(STRENGTH);
  });

  test('the download equals bkgremoval --strength N on the same file', async () => {
    const started = page.waitForEvent('download');
    await page.click('#download');
    const file = await started;
    assert.equal(file.suggestedFilename(), 'book-page-colour-whitened.jpg');
    const downloaded = path.join(WORK_DIR, 'downloaded.jpg');
    await file.saveAs(downloaded);
    const referenceFile = path.join(WORK_DIR, `reference-${STRENGTH}.jpg`);
    await reference.whiten(COLOUR_SAMPLE, STRENGTH, referenceFile);
    assertSamePixels(await reference.pixels(downloaded), await reference.pixels(referenceFile),
                     'download');
  });

  test('offers the matching command line', async () => {
    assert.equal(await page.textContent('#command'),
                 `bkgremoval --background global --strength ${STRENGTH} ` +
                 '-o book-page-colour-whitened.jpg ' +
                 'book-page-colour.jpg');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('#copy-command');
    await page.waitForSelector('#copy-state:text("Copied.")');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
                 await page.textContent('#command'));
    // Run as it stands, the command makes what the page downloads.
    if (reference.usesBkgremoval()) {
      const made = await reference.runShownCommand(await page.textContent('#command'),
                                                   COLOUR_SAMPLE, path.join(WORK_DIR, 'command'));
      assertSamePixels(await reference.pixels(made),
                       await reference.pixels(path.join(WORK_DIR, 'downloaded.jpg')),
                       'the command\'s output');
    }
  });

  test('marks the mid-tone and the white point of the current strength', async () => {
    // W = 255 - (D s + 50) / 100 with D = 255 - 150.
    const whitePoint = 255 - Math.trunc((105 * STRENGTH + 50) / 100);
    assert.equal(await page.textContent('#mid-tone'), '150');
    assert.equal(await page.textContent('#white-point'), String(whitePoint));
    await page.locator('#strength').fill('0');
    assert.match(await page.textContent('#white-point'), /^none/);
    await setSlider(STRENGTH);
  });

  test('zooms to 1:1 pixels of the full page at a clicked point, in sight', async () => {
    const box = await page.locator('#compare').boundingBox();
    await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.2);
    await page.waitForSelector('#zoom-after[data-key]', { timeout: WAIT_MS });
    // Below the tall page, the 1:1 view is scrolled to.
    await page.waitForFunction(() => {
      const view = document.getElementById('zoom').getBoundingClientRect();
      return view.top >= -1 && view.bottom <= window.innerHeight + 1;  // subpixel layout
    }, null, { timeout: WAIT_MS });
    const key = await page.getAttribute('#zoom-after', 'data-key');
    const [, x, y, size] = /x=(\d+)&y=(\d+)&size=(\d+)/.exec(key).map(Number);
    assert.deepEqual(await naturalSize('#zoom-after'), [size, size]);
    // Far from the edges, the square is centred on the point.
    const left = x - size / 2;
    const top = y - size / 2;
    const fullFile = path.join(WORK_DIR, `full-reference-${STRENGTH}.pnm`);
    await reference.whiten(COLOUR_SAMPLE, STRENGTH, fullFile);
    const full = await reference.pixels(fullFile);
    const points = [[0, 0], [size - 1, size - 1], [size / 2, size / 3], [17, size - 40]];
    assert.deepEqual(await imagePixels('#zoom-after', points),
                     points.map(([px, py]) => rgbAt(full, left + px, top + py)));
  });

  test('dragging the divider moves the before/after boundary', async () => {
    const box = await page.locator('#compare').boundingBox();
    const handle = await page.locator('#divider').boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.35, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.getAttribute('#divider', 'aria-valuenow'), '35');
    assert.match(await page.$eval('#after', (e) => e.style.clipPath), /inset\(0(px)? 0(px)? 0(px)? 35%\)/);
    await page.screenshot({ path: SCREENSHOT, fullPage: true });
  });
});

describe('a multi-page file', () => {
  test('suggests a strength per page unless one is set for all', async () => {
    const file = await reference.multiPageTiff([GREY_SAMPLE, UNEVEN_SAMPLE],
                                               path.join(WORK_DIR, 'two-pages.tif'));
    assert.equal((await openUpload(file)).status(), 200);
    await page.waitForSelector('#page-facts:text("page 1 of 2")');
    assert.equal(await page.textContent('#command'),
                 'bkgremoval --background global --strength auto ' +
                 '-o two-pages-whitened.tif two-pages.tif');
    await page.check('#same-strength');
    const strength = await page.inputValue('#strength');
    assert.equal(await page.textContent('#command'),
                 `bkgremoval --background global --strength ${strength} ` +
                 '-o two-pages-whitened.tif two-pages.tif');
    await page.uncheck('#same-strength');
    assert.match(await page.textContent('#command'), /^bkgremoval --background global --strength auto /);

    await choosePage(2);
    await page.waitForSelector('#page-facts:text("page 2 of 2")');
    assert.equal(Number(await page.textContent('#proposed')),
                 await reference.proposedStrength(file, 2));
  });
});

describe('the local whitening', () => {
  test('whitens the shaded side that the global curve leaves grey, and shows its map', async () => {
    const opened = await openUpload(UNEVEN_SAMPLE);
    assert.equal(opened.status(), 200);
    await page.waitForSelector('#page-name:text("page-uneven-light-grey.png")');
    const doc = await page.evaluate(() => state.doc);
    await page.waitForSelector(`#after[data-page="${doc.id}"][data-background="global"]`,
                               { timeout: WAIT_MS });
    await setSlider(40);
    const shaded = spotPoints(Math.floor(doc.view.width / 4), doc.view.height, 10);
    const mean = (pixels) => pixels.reduce((sum, [r]) => sum + r, 0) / pixels.length;
    const global = mean(await imagePixels('#after', shaded));
    await page.check('input[name="background"][value="local"]');
    await page.waitForSelector('#after[data-background="local"][data-strength="40"]',
                               { timeout: WAIT_MS });
    const local = mean(await imagePixels('#after', shaded));
    assert.ok(local > global + 40, `left quarter: ${local} locally, ${global} globally`);
    assert.match(await page.textContent('#command'), /^bkgremoval --background local --strength 40 /);
    assert.match(await page.getAttribute('#download', 'href'), /strength=40&mode=local$/);
    // The download is the script function's output on the same file.
    const downloaded = await download(`${server.address}${(await page.getAttribute('#download', 'href')).slice(1)}`,
                                      path.join(WORK_DIR, 'uneven-local.png'));
    const expected = await reference.whitenLocally(UNEVEN_SAMPLE, 40, 'local',
                                                   path.join(WORK_DIR, 'uneven-local-reference.pnm'));
    assertSamePixels(await reference.pixels(downloaded), await reference.pixels(expected),
                     'local download');
    if (reference.usesBkgremoval()) {
      const made = await reference.runShownCommand(await page.textContent('#command'),
                                                   UNEVEN_SAMPLE, path.join(WORK_DIR, 'command'));
      assertSamePixels(await reference.pixels(made), await reference.pixels(downloaded),
                       'the local command\'s output');
    }

    await page.check('#show-map');
    await page.waitForSelector(`#paper-map[data-page="${doc.id}"]`, { timeout: WAIT_MS });
    assert.equal(await page.isVisible('#paper-map'), true);
    assert.deepEqual(await naturalSize('#paper-map'), [doc.view.width, doc.view.height]);
    await page.uncheck('#show-map');
    assert.equal(await page.isVisible('#paper-map'), false);
    await page.check('input[name="background"][value="global"]');
  });
});

describe('a PDF', () => {
  test('offers its pages\' images and downloads the whole document whitened', async () => {
    // PNG pages, which img2pdf and the download store losslessly.
    const file = await reference.pdfOf([UNEVEN_SAMPLE, NEWSPAPER_SAMPLE],
                                       path.join(WORK_DIR, 'scanned.pdf'));
    assert.equal((await openUpload(file)).status(), 200);
    await page.waitForSelector('#page-facts:text("image of a PDF page, page 1 of 2")');
    await choosePage(2);
    await page.waitForSelector('#page-facts:text("page 2 of 2")');
    const doc = await page.evaluate(() => state.doc);
    await page.waitForSelector(`#after[data-page="${doc.id}"]`, { timeout: WAIT_MS });
    assert.equal(Number(await page.textContent('#proposed')),
                 await reference.proposedStrength(file, 2));

    // One strength for every page, so that each page is whitened at it.
    await page.check('#same-strength');
    await setSlider(STRENGTH);
    assert.equal(await page.textContent('#download'), 'Download the whitened PDF');
    const started = page.waitForEvent('download');
    await page.click('#download');
    const saved = await started;
    assert.equal(saved.suggestedFilename(), 'scanned-whitened.pdf');
    const downloaded = path.join(WORK_DIR, 'scanned-whitened.pdf');
    await saved.saveAs(downloaded);
    for (const pageNumber of [1, 2]) {
      const expected = await reference.whitenPage(
          file, pageNumber, STRENGTH, path.join(WORK_DIR, `pdf-page-${pageNumber}.pnm`));
      assertSamePixels(await reference.pixels(downloaded, pageNumber),
                       await reference.pixels(expected), `page ${pageNumber}`);
    }
    // And each image at its own proposal is what the command makes of the
    // file with the global curve.
    await page.uncheck('#same-strength');
    const href = await page.getAttribute('#download', 'href');
    assert.match(href, /strength=auto&mode=global$/);
    if (reference.usesBkgremoval()) {
      const automatic = await download(`${server.address}${href.slice(1)}`,
                                       path.join(WORK_DIR, 'scanned-auto.pdf'));
      const command = path.join(WORK_DIR, 'scanned-command.pdf');
      await reference.whitenWithTheCommand(file, command);
      for (const pageNumber of [1, 2]) {
        assertSamePixels(await reference.pixels(automatic, pageNumber),
                         await reference.pixels(command, pageNumber), `auto page ${pageNumber}`);
      }
    }
  });
});

describe('a phone photo', () => {
  test('is shown upright and downloaded with its orientation kept', async () => {
    const tagged = path.join(WORK_DIR, 'phone.jpg');
    fs.rmSync(tagged, { force: true });
    await reference.taggedSideways(COLOUR_SAMPLE, tagged);
    assert.equal((await openUpload(tagged)).status(), 200);
    await page.waitForSelector('#page-name:text("phone.jpg")');
    const doc = await page.evaluate(() => state.doc);
    // The stored page is 1955 x 3036; upright it lies on its long side.
    assert.deepEqual([doc.width, doc.height], [3036, 1955]);
    await page.waitForSelector(`#before[data-page="${doc.id}"]`, { timeout: WAIT_MS });
    assert.deepEqual(await naturalSize('#before'), [1200, 773]);

    const downloaded = await download(
        `${server.address}api/pages/${doc.id}/download?strength=${STRENGTH}&mode=global`,
        path.join(WORK_DIR, 'phone-whitened.jpg'));
    assert.equal(await reference.orientationOf(downloaded), 6);
    if (reference.usesBkgremoval()) {
      const command = path.join(WORK_DIR, 'phone-command.jpg');
      await reference.whiten(tagged, STRENGTH, command);
      assertSamePixels(await reference.pixels(downloaded), await reference.pixels(command),
                       'download');
    }
  });
});

describe('a dropped file', () => {
  test('is opened like a chosen one', async () => {
    const bytes = Array.from(fs.readFileSync(GREY_SAMPLE));
    const opened = page.waitForResponse((r) => r.url().includes('/api/pages?name=dropped.jpg'));
    const transfer = await page.evaluateHandle((data) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(data)], 'dropped.jpg', { type: 'image/jpeg' }));
      return dt;
    }, bytes);
    await page.dispatchEvent('body', 'dragenter', { dataTransfer: transfer });
    assert.equal(await page.isVisible('#drop-overlay'), true);
    await page.dispatchEvent('body', 'drop', { dataTransfer: transfer });
    assert.equal((await opened).status(), 200);
    await page.waitForSelector('#page-name:text("dropped.jpg")');
    assert.equal(await page.isVisible('#drop-overlay'), false);
    assert.equal(Number(await page.textContent('#proposed')),
                 await reference.proposedStrength(GREY_SAMPLE));
  });
});

describe('files named on the command line', () => {
  test('are offered by name and opened by index', async () => {
    const option = page.locator('#file-list option[value="0"]');
    assert.equal(await option.textContent(), path.basename(GREY_SAMPLE));
    const opened = page.waitForResponse((r) => r.url().includes('/api/files/0'));
    await page.selectOption('#file-list', '0');
    assert.equal((await opened).status(), 200);
    await page.waitForSelector('#page-name:text("book-scan-gutter-grey.jpg")');
    assert.equal(Number(await page.textContent('#proposed')),
                 await reference.proposedStrength(GREY_SAMPLE));
    // The command names the file as it was given, with the result beside it.
    const strength = await page.inputValue('#strength');
    const command = await page.textContent('#command');
    const output = GREY_SAMPLE.replace(/\.jpg$/, '-whitened.jpg');
    if (/^[A-Za-z0-9_\/.+,:=@%-]+$/.test(GREY_SAMPLE)) {
      assert.equal(command,
                   `bkgremoval --background global --strength ${strength} -o ${output} ${GREY_SAMPLE}`);
    } else {
      assert.ok(command.startsWith(`bkgremoval --background global --strength ${strength} -o `),
                command);
    }
  });

  test('cannot be reached by path, only by an index in range', async () => {
    for (const url of ['api/files/1', 'api/files/..%2F..%2Fetc%2Fpasswd', 'etc/passwd']) {
      const response = await fetch(server.address + url, { method: 'POST', body: '' });
      assert.equal(response.status, 404, url);
    }
  });
});

describe('refused uploads', () => {
  test('a corrupt file shows the image layer\'s message and the server goes on', async () => {
    const bytes = fs.readFileSync(COLOUR_SAMPLE).subarray(0, 4000);
    const response = await openUpload({ name: 'cut-short.jpg', mimeType: 'image/jpeg',
                                        buffer: Buffer.from(bytes) });
    assert.equal(response.status(), 422);
    await page.waitForSelector('#message:text("corrupt or truncated JPEG data")');
    assert.match(await page.textContent('#message'), /^cut-short\.jpg: /);
    const notImage = await openUpload({ name: 'notes.txt', mimeType: 'text/plain',
                                        buffer: Buffer.from('not a page\n') });
    assert.equal(notImage.status(), 422);
    await page.waitForSelector('#message:text("not an image file")');
    assert.equal((await fetch(`${server.address}api/info`)).status, 200);
  });

  test('a file over the upload limit is refused with a message', async () => {
    const small = await startServer(PREVIEW, ['--upload-limit', '0.01']);
    try {
      await page.goto(small.address);
      await page.waitForSelector('body[data-ready]', { timeout: WAIT_MS });
      const response = await openUpload(GREY_SAMPLE);
      assert.equal(response.status(), 413);
      await page.waitForSelector('#message:text("larger than the upload limit of 0.01 MB")');
    } finally {
      assert.deepEqual(await small.stop('SIGINT'), [0, null]);
    }
  });
});

test('the page ran without script errors', () => {
  assert.deepEqual(pageErrors, []);
});

describe('stopping', () => {
  test('SIGINT and SIGTERM stop the server with status 0', async () => {
    for (const signal of ['SIGINT', 'SIGTERM']) {
      const running = await startServer(PREVIEW);
      assert.equal((await fetch(`${running.address}api/info`)).status, 200);
      assert.deepEqual(await running.stop(signal), [0, null], signal);
    }
  });
});
