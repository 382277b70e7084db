// Proves the double honest: two participants of LiveKit's own web client
// (livekit-client in headless Chromium) join one room through it, publish the
// fake microphone and camera, hear and see each other, see each other speak,
// and see each other leave; a wrong token is refused.
// Run inside a network namespace with only loopback (see run-in-netns.sh).
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Chromium, findChromium } from './browser/chromium.mjs';
import { mintToken } from './token.mjs';
import { startDouble, waitFor, check, here, API_KEY, API_SECRET } from './testing.mjs';

if (!findChromium()) {
  console.log('SKIP: Chromium is not installed (apt-get install chromium)');
  process.exit(77);
}
const deadline = setTimeout(() => { console.error("test took too long"); process.exit(1); }, 220000);
const server = await startDouble();
const browser = await Chromium.launch();
let page;
let failed = false;
try {
  page = await browser.newPage(pathToFileURL(join(here, 'browser/participant.html')).href);
  const token = (identity, secret = API_SECRET) =>
    mintToken({ apiKey: API_KEY, apiSecret: secret, identity, name: identity.toUpperCase(), room: 'interop' });
  const joinArgs = (name, tok) => `harness.join(${JSON.stringify(name)}, ${JSON.stringify(server.url)}, ${JSON.stringify(tok)})`;

  let refused = '';
  try { await page.eval(joinArgs('mallory', token('mallory', 'not-the-secret'))); } catch (e) { refused = e.message; }
  check(/401|invalid token|not allowed/i.test(refused), `a token signed with another secret is refused (${refused.split('\n')[0]})`);

  const a = await page.eval(joinArgs('alice', token('alice')));
  const b = await page.eval(joinArgs('bob', token('bob')));
  check(a.sid.startsWith('PA_') && b.sid.startsWith('PA_'), `both joined (alice ${Math.round(a.joinMs)} ms, bob ${Math.round(b.joinMs)} ms including publishing)`);

  const stats = (n) => page.eval(`harness.stats(${JSON.stringify(n)})`);
  for (const [me, other] of [['alice', 'bob'], ['bob', 'alice']]) {
    const s = await waitFor(`${me} to receive ${other}'s audio and video`, async () => {
      const st = await stats(me);
      const r = st.remote[other];
      return r && r.videoFrames > 20 && r.peakRms > 0.01 ? st : null;
    }, 40000);
    const r = s.remote[other];
    check(true, `${me} decodes ${other}'s video (${r.videoFrames} frames, ${r.width} px wide) and hears the audio (peak RMS ${r.peakRms.toFixed(3)})`);
    const level = await waitFor(`${me} to read ${other}'s audio level extension`, async () => (await stats(me)).remote[other]?.rtpLevel, 10000).catch(() => 0);
    check(level > 0.001, `${me} reads ${other}'s audio level from the header extension under its own id (${level})`);
  }
  for (const [me, other] of [['alice', 'bob'], ['bob', 'alice']]) {
    await waitFor(`${me} to see ${other} speaking`, async () => (await stats(me)).remote[other]?.everSpoke, 20000);
    check(true, `${me} sees ${other} speaking`);
  }

  await page.eval(`harness.leave('bob')`);
  await waitFor('alice to see bob leave', async () => (await stats('alice')).events.includes('disconnected bob'), 20000);
  check(!(await stats('alice')).others.includes('bob'), 'alice sees bob leave the room');
  await page.eval(`harness.leave('alice')`);
} catch (e) {
  failed = true;
  console.error(`not ok - ${e.message}`);
  if (page) console.error(page.console.slice(-40).join('\n'));
} finally {
  await browser.close();
  await server.stop();
  clearTimeout(deadline);
}
process.exit(failed ? 1 : 0);
