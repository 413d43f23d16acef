// What the module itself makes of a file, through the project's own
// programs: imageengine with tiny scripts for the proposed strength and for
// decoding, and bkgremoval --strength N for whitened files (imageengine's
// BackgroundRemoval where bkgremoval is not built).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export class Reference {
  constructor({ imageengine, bkgremoval, workDir }) {
    this.imageengine = imageengine;
    // Where bkgremoval is configured but not built, say so and go on
    // with imageengine rather than fail on a missing program.
    this.bkgremoval = bkgremoval && fs.existsSync(bkgremoval) ? bkgremoval : null;
    if (bkgremoval && !this.bkgremoval) console.log(`# ${bkgremoval} is not built; using imageengine`);
    this.workDir = workDir;
    this.scripts = 0;
  }

  async script(source, ...args) {
    const file = path.join(this.workDir, `script-${++this.scripts}.lua`);
    fs.writeFileSync(file, source);
    const { stdout } = await run(this.imageengine, [file, ...args]);
    return stdout;
  }

  // The number "GetBkgLevel" gives for a page of the file (from 1).
  async proposedStrength(file, pageNumber = 1) {
    const stdout = await this.script(
        'local page = assert(LBitmap.read(arg[1], tonumber(arg[2])))\n' +
        'print("level=" .. GetBkgLevel(page))\n', file, String(pageNumber));
    const match = /^level=(-?\d+)$/m.exec(stdout);
    if (!match) throw new Error(`no level in: ${stdout}`);
    return Number(match[1]);
  }

  // Writes `file` whitened at `strength` with the global curve to `output`
  // (its extension gives the format).
  async whiten(file, strength, output) {
    if (this.bkgremoval) {
      await run(this.bkgremoval, ['--quiet', '--background', 'global', '--strength',
                                  String(strength), '-o', output, file]);
      return;
    }
    await this.script(
        'local page = assert(LBitmap.read(arg[1]))\n' +
        'local out = assert(BackgroundRemoval(page, tonumber(arg[2])))\n' +
        'assert(out:save(arg[3]))\n', file, String(strength), output);
  }

  // Writes the file's first page whitened by LocalBackgroundRemoval at
  // `strength` in `mode` ("local" or "auto") to `output` as PNM.
  async whitenLocally(file, strength, mode, output) {
    await this.script(
        'local page = assert(LBitmap.read(arg[1]))\n' +
        'local out = assert(LocalBackgroundRemoval(page, tonumber(arg[2]), arg[3]))\n' +
        'assert(out:save(arg[4], "pnm"))\n', file, String(strength), mode, output);
    return output;
  }

  // A multi-page TIFF of the first pages of `files`, in their order.
  async multiPageTiff(files, output) {
    await this.script(
        'local pages = {}\n' +
        'for i = 2, #arg do pages[#pages + 1] = assert(LBitmap.read(arg[i])) end\n' +
        'assert(LBitmap.save(arg[1], pages, "tiff"))\n', output, ...files);
    return output;
  }

  // A PDF of image files, one a page, as img2pdf embeds them (PNG pages
  // losslessly).
  async pdfOf(files, output) {
    await run('img2pdf', ['-o', output, ...files]);
    return output;
  }

  // Page `pageNumber` (from 1) of a file, or of a PDF its largest image,
  // whitened at `strength` by BackgroundRemoval, as a PNM file.
  async whitenPage(file, pageNumber, strength, output) {
    await this.script(
        'local page = assert(LBitmap.read(arg[1], tonumber(arg[2])))\n' +
        'assert(assert(BackgroundRemoval(page, tonumber(arg[3]))):save(arg[4], "pnm"))\n',
        file, String(pageNumber), String(strength), output);
    return output;
  }

  // A copy of a JPEG tagged as a phone held upright tags it (EXIF
  // orientation 6: the stored rows are a quarter turn anticlockwise).
  async taggedSideways(file, output) {
    await run('exiftool', ['-q', '-n', '-Orientation=6', '-o', output, file]);
    return output;
  }

  // The EXIF orientation number of a file, 0 when it has none.
  async orientationOf(file) {
    const { stdout } = await run('exiftool', ['-s3', '-n', '-Orientation', file]);
    return Number(stdout.trim()) || 0;
  }

  // bkgremoval's result for the file at its automatic strengths, with the
  // given background curve (global, local or auto).
  async whitenWithTheCommand(file, output, background = 'global') {
    await run(this.bkgremoval, ['--quiet', '--background', background, '-o', output, file]);
  }

  // Runs a command line as the page shows it, "bkgremoval ..." for a POSIX
  // shell, in `folder` with a copy of `input` there, and gives the path of
  // what it wrote (its -o).
  async runShownCommand(command, input, folder) {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    fs.copyFileSync(input, path.join(folder, path.basename(input)));
    assert.ok(command.startsWith('bkgremoval '), command);
    await run('sh', ['-c', `"$BKGREMOVAL" --quiet ${command.slice('bkgremoval '.length)}`],
              { cwd: folder, env: { ...process.env, BKGREMOVAL: this.bkgremoval } });
    const output = /(?:^| )-o (\S+)/.exec(command)[1];
    return path.join(folder, output);
  }

  // The decoded pixels of a file (of a PDF, page 1's largest image), through
  // the image layer.
  async pixels(file, pageNumber = 1) {
    const pnm = path.join(this.workDir, `decoded-${++this.scripts}.pnm`);
    await this.script('assert(assert(LBitmap.read(arg[1], tonumber(arg[3]))):save(arg[2], "pnm"))\n',
                      file, pnm, String(pageNumber));
    return readPnm(fs.readFileSync(pnm));
  }

  usesBkgremoval() { return this.bkgremoval !== null; }
}

// A binary PGM (P5) or PPM (P6) of maximum value 255, comments allowed.
export function readPnm(bytes) {
  let at = 0;
  const words = [];
  while (words.length < 4) {
    while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) at += 1;
    if (bytes[at] === 0x23) {  // '#': comment to the end of the line
      while (at < bytes.length && bytes[at] !== 0x0a) at += 1;
      continue;
    }
    let word = '';
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) {
      word += String.fromCharCode(bytes[at]);
      at += 1;
    }
    words.push(word);
  }
  at += 1;  // the single white-space byte after the maximum value
  const [magic, width, height, maxValue] = words;
  if ((magic !== 'P5' && magic !== 'P6') || maxValue !== '255') {
    throw new Error(`unexpected PNM header ${words.join(' ')}`);
  }
  const channels = magic === 'P5' ? 1 : 3;
  const w = Number(width);
  const h = Number(height);
  return { width: w, height: h, channels, data: bytes.subarray(at, at + w * h * channels) };
}

// RGB of a pixel, grey repeated.
export function rgbAt(image, x, y) {
  const i = (y * image.width + x) * image.channels;
  const d = image.data;
  return image.channels === 1 ? [d[i], d[i], d[i]] : [d[i], d[i + 1], d[i + 2]];
}
