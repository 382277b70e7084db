// One livekit-client participant in headless Chromium (fake microphone and
// camera), driven over stdin/stdout by a test of another program:
//
//   node browser-peer.mjs <ws url> <token> <name> [<options JSON>]
//
// Options: {"width": 1280, "height": 720} for the camera (640×480 unless set),
// {"videoCodec": "h264"} ("vp8" unless set; "vp9" with one spatial layer),
// {"simulcast": true} for the camera in the web client's default layers,
// {"subscribe": false} to receive nothing.
// Prints one JSON line per event: {"joined": {...}} once connected and
// publishing, {"error": "..."} on failure. Reads one command per line:
//   stats                 → {"stats": {...}} (what this participant receives)
//   volume <identity> <v> → {"ok": true}     (per-person playback volume)
//   usage                 → {"usage": {cpuSeconds, rssBytes, pssBytes}} of all Chromium processes
//   leave                 → leaves the room, closes Chromium and exits
// Run inside the same network namespace as the media server.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';
import { Chromium, findChromium } from './browser/chromium.mjs';
import { here } from './testing.mjs';

const [url, token, name, optionsText] = process.argv.slice(2);
const options = optionsText ? JSON.parse(optionsText) : {};
const say = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

if (!findChromium()) {
  say({ error: 'Chromium is not installed (apt-get install chromium)' });
  process.exit(77);
}

// CPU time and resident memory of the browser and every process under it.
function usageOf(rootPid) {
  const children = new Map();
  const stat = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      const ticks = Number(fields[11]) + Number(fields[12]);
      const rssPages = Number(fields[21]);
      stat.set(Number(entry), { ticks, rssPages });
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  let ticks = 0;
  let pages = 0;
  let pssKb = 0; // shared pages counted once across the processes
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    const s = stat.get(pid);
    if (s) { ticks += s.ticks; pages += s.rssPages; }
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) pssKb += Number(m[1]);
    } catch { /* gone meanwhile */ }
    stack.push(...(children.get(pid) ?? []));
  }
  return { cpuSeconds: ticks / 100, rssBytes: pages * 4096, pssBytes: pssKb * 1024 };
}

const browser = await Chromium.launch();
let page;
try {
  page = await browser.newPage(pathToFileURL(join(here, 'browser/participant.html')).href);
  const joined = await page.eval(
    `harness.join(${JSON.stringify(name)}, ${JSON.stringify(url)}, ${JSON.stringify(token)}, ${JSON.stringify(options)})`);
  say({ joined });
} catch (e) {
  say({ error: e.message, console: page?.console.slice(-20) ?? [] });
  await browser.close();
  process.exit(1);
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const [command, ...args] = line.trim().split(/\s+/);
  try {
    if (command === 'stats') {
      say({ stats: await page.eval(`harness.stats(${JSON.stringify(name)})`) });
    } else if (command === 'volume') {
      await page.eval(`harness.setVolume(${JSON.stringify(name)}, ${JSON.stringify(args[0])}, ${Number(args[1])})`);
      say({ ok: true });
    } else if (command === 'usage') {
      say({ usage: usageOf(browser.proc.pid) });
    } else if (command === 'leave') {
      await page.eval(`harness.leave(${JSON.stringify(name)})`).catch(() => {});
      break;
    } else if (command) {
      say({ error: `unknown command ${command}` });
    }
  } catch (e) {
    say({ error: e.message });
  }
}
await browser.close();
process.exit(0);
