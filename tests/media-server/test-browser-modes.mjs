// Proves the double's real-server modes honest with LiveKit's own web client
// (livekit-client in headless Chromium): refused publications, refreshed tokens, resumes after a dropped connection, leave
// requests that ask the client back, administrators muting and unpublishing,
// a track the client unpublishes itself (a rejected section kept out of
// the BUNDLE group), a subscriber-primary join with the server's data
// channels, tracks offered in re-used sections, and what "/rtc/v1" answers. Not the answers with id 0: livekit-client 2.25 waits for
// an answer id above its offer's and times out against such servers itself.
// Run inside a network namespace with only loopback.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Chromium, findChromium } from './browser/chromium.mjs';
import { mintToken } from './token.mjs';
import { startDouble, waitFor, check, here, API_KEY, API_SECRET } from './testing.mjs';

if (!findChromium()) {
  console.log('SKIP: Chromium is not installed (apt-get install chromium)');
  process.exit(77);
}
const deadline = setTimeout(() => { console.error('test took too long'); process.exit(1); }, 280000);

const token = (identity) =>
  mintToken({ apiKey: API_KEY, apiSecret: API_SECRET, identity, name: identity.toUpperCase(), room: 'modes' });

// One room of two browser participants through the double in `modes`.
let failed = false;
async function scenario(title, modes, body) {
  const server = await startDouble({ modes });
  const browser = await Chromium.launch();
  let page;
  try {
    page = await browser.newPage(pathToFileURL(join(here, 'browser/participant.html')).href);
    const call = (fn, ...args) => page.eval(`harness.${fn}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
    const stats = (n) => call('stats', n);
    const hears = (me, other) => waitFor(`${me} to hear ${other}`, async () => (await stats(me)).remote[other]?.audioRms > 0.01, 30000);
    const joinBoth = async (opts = { video: false }) => {
      await call('join', 'alice', server.url, token('alice'), opts);
      await call('join', 'bob', server.url, token('bob'), opts);
      await hears('alice', 'bob');
      await hears('bob', 'alice');
    };
    await body({ server, call, stats, hears, joinBoth });
  } catch (e) {
    failed = true;
    if (page) console.error(page.console.slice(-30).join('\n'));
    console.error(`not ok - ${title}: ${e.message}`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

// Real servers also take the token from an Authorization header.
async function bearerJoins() {
  const { WebSocket } = await import('ws');
  const { SignalResponse } = await import('@livekit/protocol');
  const server = await startDouble();
  try {
    const first = await new Promise((resolve, reject) => {
      const ws = new WebSocket(`${server.url}/rtc?protocol=9`, { headers: { Authorization: `Bearer ${token('carol')}` } });
      ws.on('message', (data) => { resolve(SignalResponse.fromBinary(new Uint8Array(data)).message.case); ws.close(); });
      ws.on('error', reject);
    });
    check(first === 'join', 'a token in an Authorization: Bearer header joins');
  } catch (e) {
    failed = true;
    console.error(`not ok - bearer token: ${e.message}`);
  } finally {
    await server.stop();
  }
}

// A server of the version the double claims has no "/rtc/v1": a token it
// cannot verify is refused there by its API-key check, any other request
// ends at its default handler's 404 (on which livekit-client falls back to
// "/rtc").
async function rtcV1AsTheClaimedVersion() {
  const { WebSocket } = await import('ws');
  const server = await startDouble();
  try {
    const http = server.url.replace(/^ws/, 'http');
    for (const [tok, status, body] of [[token('carol'), 404, '404 page not found\n'],
      [mintToken({ apiKey: API_KEY, apiSecret: 'not-the-secret', identity: 'carol', room: 'modes' }), 401, null]]) {
      const res = await fetch(`${http}/rtc/v1/validate?access_token=${tok}`);
      const text = await res.text();
      check(res.status === status && (body === null || text === body),
        `/rtc/v1/validate answers ${res.status} ${JSON.stringify(text.slice(0, 40))} (a real 1.9.0: ${status})`);
      const upgrade = await new Promise((resolve) => {
        const ws = new WebSocket(`${server.url}/rtc/v1?access_token=${tok}`);
        ws.on('unexpected-response', (_, r) => { resolve(r.statusCode); ws.terminate(); });
        ws.on('open', () => { resolve(101); ws.close(); });
        ws.on('error', () => resolve(0));
      });
      check(upgrade === status, `a WebSocket on /rtc/v1 is answered ${upgrade} (a real 1.9.0: ${status})`);
    }
  } catch (e) {
    failed = true;
    console.error(`not ok - /rtc/v1: ${e.message}`);
  } finally {
    await server.stop();
  }
}

// The media sections of a participant's subscriber connection, as the double sees them.
async function sectionsOf(server, identity) {
  return JSON.parse((await server.command(`sections ${identity}`)).replace(/^ok /, ''));
}

try {
  await bearerJoins();
  await rtcV1AsTheClaimedVersion();

  await scenario('subscriber primary', ['subscriber-primary'], async ({ server, call, stats, joinBoth }) => {
    // Bob joins after Alice published: he is given her tracks once his
    // subscriber connection and its data channels are up.
    await joinBoth();
    const channels = (await sectionsOf(server, 'bob')).channels.sort();
    check(channels.join() === '_lossy,_reliable', `the server's data channels open on bob's subscriber connection (${channels})`);
    check(await call('publishCamera', 'bob') === '', 'bob publishes his camera');
    await waitFor('alice to see bob', async () => (await stats('alice')).remote.bob?.videoFrames > 5);
    check(true, 'livekit-client joins a subscriber-primary server, hears and sees through it');
  });

  await scenario('reused sections', ['reuse-sections'], async ({ server, call, stats, joinBoth }) => {
    await joinBoth();
    check(await call('publishCamera', 'bob') === '', 'bob publishes his camera');
    await waitFor('alice to see bob', async () => (await stats('alice')).remote.bob?.videoFrames > 5);
    const first = (await sectionsOf(server, 'alice')).media.find((m) => m.kind === 'video' && m.track);
    await call('unpublishCamera', 'bob');
    await waitFor('alice to answer the camera\'s section inactive', async () =>
      (await sectionsOf(server, 'alice')).media.some((m) => m.mid === first.mid && !m.track && m.currentDirection === 'inactive'));
    const framesBefore = (await stats('alice')).remote.bob.videoFrames;
    check(await call('publishCamera', 'bob') === '', 'bob publishes his camera again');
    const media = await waitFor('alice to be offered the new camera', async () => {
      const video = (await sectionsOf(server, 'alice')).media.filter((m) => m.kind === 'video');
      return video.some((m) => m.track && m.track !== first.track) ? video : null;
    });
    check(media.length === 1 && media[0].mid === first.mid,
      `the new camera is offered in the idle section ${first.mid} (${JSON.stringify(media)})`);
    await waitFor('alice to see the new camera', async () => (await stats('alice')).remote.bob?.videoFrames > framesBefore + 20);
    check(true, 'livekit-client receives the new track in the re-used section');
  });

  await scenario('subscriber primary with reused sections', ['subscriber-primary', 'reuse-sections'], async ({ server, call, stats, hears, joinBoth }) => {
    await joinBoth();
    await call('leave', 'bob');
    await waitFor('alice to answer bob\'s microphone section inactive', async () =>
      (await sectionsOf(server, 'alice')).media.some((m) => m.kind === 'audio' && !m.track && m.currentDirection === 'inactive'));
    await call('join', 'carol', server.url, token('carol'), { video: false });
    await hears('alice', 'carol');
    const audio = (await sectionsOf(server, 'alice')).media.filter((m) => m.kind === 'audio');
    check(audio.length === 1, `carol's microphone takes bob's old section (${JSON.stringify(audio)})`);
  });
  await scenario('refused publication', ['refuse-publish=camera'], async ({ call, joinBoth }) => {
    await joinBoth();
    // livekit-client 2.25 matches a request_response only to requests with
    // an id (not AddTrackRequest): its publication fails by its own time-out.
    const error = await call('publishCamera', 'bob');
    check(error !== '', `livekit-client does not publish the refused camera (${error})`);
    check((await call('localState', 'bob')).state === 'connected', 'and stays in the room');
  });

  await scenario('refreshed token and resume', ['refresh-token=500'], async ({ server, call, stats, hears, joinBoth }) => {
    await joinBoth();
    const before = await call('localState', 'bob');
    await new Promise((r) => setTimeout(r, 1500));
    server.proc.kill('SIGUSR2'); // every signalling connection drops
    await waitFor('bob to reconnect', async () => (await stats('bob')).events.includes('reconnected'));
    await hears('alice', 'bob');
    const after = await call('localState', 'bob');
    check(after.sid === before.sid && after.state === 'connected', 'livekit-client resumes the same session');
    check(!(await stats('alice')).events.includes('disconnected bob'), 'alice never sees bob leave');
  });

  await scenario('leave with reconnect', [], async ({ server, stats, hears, joinBoth }) => {
    await joinBoth();
    check(await server.command('leave bob reconnect') === 'ok', 'the server asks bob to reconnect');
    await waitFor('bob to be back', async () => (await stats('bob')).events.includes('reconnected'));
    await waitFor('alice to receive bob\'s new microphone', async () =>
      (await stats('alice')).events.filter((e) => e === 'subscribed bob audio').length >= 2);
    check((await stats('bob')).state === 'connected', 'livekit-client rejoins after a leave with action RECONNECT and publishes again');
  });

  await scenario('administrator mute and unpublish', [], async ({ server, call, stats, joinBoth }) => {
    await joinBoth();
    check(await call('publishCamera', 'bob') === '', 'bob publishes his camera');
    await waitFor('alice to see bob', async () => (await stats('alice')).remote.bob?.videoFrames > 5);
    check(await server.command('mute bob camera') === 'ok', 'the server mutes bob\'s camera');
    await waitFor('alice to see the camera muted', async () => (await stats('alice')).events.includes('muted bob video'));
    await waitFor('bob to see his camera muted', async () => (await call('localState', 'bob')).tracks.some((t) => t.source === 'camera' && t.muted));
    check(true, 'livekit-client mutes its camera on the server\'s request');
    check(await server.command('unpublish bob camera') === 'ok', 'the server unpublishes bob\'s camera');
    await waitFor('bob to drop the camera', async () => !(await call('localState', 'bob')).tracks.some((t) => t.source === 'camera'));
    check(true, 'livekit-client drops a track the server unpublished');
  });

  await scenario('own unpublish', [], async ({ call, stats, hears, joinBoth }) => {
    await joinBoth();
    check(await call('publishCamera', 'bob') === '', 'bob publishes his camera');
    await waitFor('alice to see bob', async () => (await stats('alice')).remote.bob?.videoFrames > 5);
    await call('unpublishCamera', 'bob');
    // The rejected section must stay out of the BUNDLE group, or libwebrtc
    // refuses the answer and the publisher connection is torn down.
    check(await call('publishCamera', 'bob') === '', 'bob publishes his camera again after unpublishing it');
    await waitFor('alice to see the new camera', async () => (await stats('alice')).events.filter((e) => e === 'subscribed bob video').length >= 2);
    await hears('alice', 'bob');
    check((await stats('bob')).state === 'connected' && !(await stats('bob')).events.includes('reconnecting'),
      'the answer to an offer with a rejected section is accepted');
  });
} catch (e) {
  failed = true;
  console.error(`not ok - ${e.message}`);
} finally {
  clearTimeout(deadline);
}
process.exit(failed ? 1 : 0);
