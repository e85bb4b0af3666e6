// Builds the window's front-end into one C++ source for the app binary: the page script (morphdom,
// the subtitle overlay, the rule of which picture to draw and client.js), the media surfaces'
// AudioWorklet, the media channels' reader (a worker, with its picture converter) and that rule again for it to import, hls.js
// and the symbol table with its icon sprite (bootstrap-icons SVGs named in symbols.json). Run by the build: node build-assets.mjs <output.cpp>. Reads only installed
// packages (scripts/web.sh installs them from package-lock.json); fetches nothing.
import {readFileSync, writeFileSync, renameSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) throw new Error('usage: node build-assets.mjs <output.cpp>');

const modules = join(here, 'node_modules');
const read = (path) => readFileSync(path, 'utf8');
const morphdom = read(join(modules, 'morphdom', 'dist', 'morphdom-umd.min.js'));
const client = read(join(here, 'client.js'));
const subtitleOverlay = read(join(here, 'subtitle-overlay.js'));
const worklet = read(join(here, 'media-worklet.js'));
// The channels' reader converts pictures with the module made from picture-convert.c
// (scripts/picture-convert.sh; the module is kept beside its source), given it base64 ahead of its
// script.
const pictureConvert = readFileSync(join(here, 'picture-convert.wasm')).toString('base64');
const mediaReader = 'self.varnuPictureConvert = ' + JSON.stringify(pictureConvert) + ';\n' +
    read(join(here, 'media-reader.js'));
const picturePick = read(join(here, 'picture-pick.js'));
// hls.js plays a media surface's playlist in a <video> element when the browser decodes its codecs;
// the page loads it (/hls.js) only then.
// It is loaded at idle, before a film is pressed, and compiled whole then (the comment on its first
// line asks V8 to compile every function as the script loads: some 40 to 60 ms more before its load
// event, at idle): compiled function by function as hls.js first ran them, some 25 to 40 ms of the
// page's main thread went to it between the surface's arrival and the first picture.
const hls = '//# allFunctionsCalledOnLoad\n' +
    read(join(modules, 'hls.js', 'dist', 'hls.min.js')).replace(/\/\/# sourceMappingURL=.*$/m, '');
const table = JSON.parse(read(join(here, 'symbols.json')));

function icon(name) {
  const svg = read(join(modules, 'bootstrap-icons', 'icons', name + '.svg'));
  const open = svg.indexOf('>', svg.indexOf('<svg'));
  const close = svg.lastIndexOf('</svg>');
  const viewBox = /viewBox="([^"]+)"/.exec(svg.slice(0, open));
  if (open < 0 || close < 0 || !viewBox) throw new Error('not an icon: ' + name);
  const inner = svg.slice(open + 1, close).replace(/\s*\n\s*/g, '');
  return '<symbol id="i-' + name + '" viewBox="' + viewBox[1] + '">' + inner + '</symbol>';
}

const names = Object.keys(table.symbols).sort();
const icons = [...new Set([table.neutral, ...names.map((n) => table.symbols[n])])].sort();
const sprite = '<svg xmlns="http://www.w3.org/2000/svg" class="sprite" aria-hidden="true" fill="currentColor">' +
               icons.map(icon).join('') + '</svg>';

const delimiter = 'vwa';
function literal(text) {
  if (text.includes(')' + delimiter + '"')) throw new Error('asset holds the literal delimiter');
  return 'R"' + delimiter + '(' + text + ')' + delimiter + '"';
}
const quoted = (text) => JSON.stringify(text);

const lines = [
  '// Made by Platform/UI/web/build-assets.mjs from the installed npm packages; not to be edited.',
  '#include "Platform/UI/private/WebAssets.h"',
  '',
  'namespace platform::ui::web {',
  '',
  'const std::string_view pageScript = ' + literal(morphdom + '\n' + subtitleOverlay + '\n' + picturePick + '\n' + client) + ';',
  '',
  'const std::string_view hlsScript = ' + literal(hls) + ';',
  '',
  'const std::string_view audioWorkletScript = ' + literal(worklet) + ';',
  '',
  'const std::string_view mediaReaderScript = ' + literal(mediaReader) + ';',
  '',
  'const std::string_view picturePickScript = ' + literal(picturePick) + ';',
  '',
  'const std::string_view iconSprite = ' + literal(sprite) + ';',
  '',
  'const std::string_view neutralIcon = ' + quoted(table.neutral) + ';',
  '',
  'const SymbolIcon symbolIcons[] = {',
  ...names.map((n) => '    {' + quoted(n) + ', ' + quoted(table.symbols[n]) + '},'),
  '};',
  'const std::size_t symbolIconCount = ' + names.length + ';',
  '',
  '}  // namespace platform::ui::web',
  '',
];
writeFileSync(output + '.tmp', lines.join('\n'));
renameSync(output + '.tmp', output);
