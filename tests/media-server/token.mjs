// Checks a LiveKit access token: a JWT signed with HMAC-SHA256 by the API
// secret, issued by the API key, valid now, granting "roomJoin" to a room.
import { createHmac, timingSafeEqual } from 'node:crypto';

const LEEWAY_SECONDS = 10;

function decodePart(part) {
  return JSON.parse(Buffer.from(part, 'base64url').toString('utf8'));
}

export function verifyToken(token, apiKey, apiSecret, now = Date.now() / 1000) {
  const parts = token.split('.');
  if (parts.length !== 3) return { error: 'invalid token: not a JWT' };
  let header;
  let claims;
  try {
    header = decodePart(parts[0]);
    claims = decodePart(parts[1]);
  } catch {
    return { error: 'invalid token: undecodable' };
  }
  if (header?.alg !== 'HS256') return { error: 'invalid token: algorithm must be HS256' };
  const expected = createHmac('sha256', apiSecret).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    return { error: 'invalid token: signature mismatch' };
  }
  if (claims?.iss !== apiKey) return { error: 'invalid token: unknown API key' };
  if (typeof claims.exp !== 'number' || claims.exp + LEEWAY_SECONDS < now) return { error: 'invalid token: expired' };
  if (typeof claims.nbf === 'number' && claims.nbf - LEEWAY_SECONDS > now) return { error: 'invalid token: not yet valid' };
  if (typeof claims.sub !== 'string' || !claims.sub) return { error: 'invalid token: no identity' };
  const video = claims.video;
  if (!video?.roomJoin || typeof video.room !== 'string' || !video.room) {
    return { error: 'invalid token: no permission to join a room' };
  }
  return { claims };
}

// Mints a token the way the Corvalen server does, for the tests.
export function mintToken({ apiKey, apiSecret, identity, name = identity, room, ttl = 3600, now = Math.floor(Date.now() / 1000) }) {
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const head = enc({ alg: 'HS256', typ: 'JWT' });
  const body = enc({ iss: apiKey, sub: identity, name, nbf: now, iat: now, exp: now + ttl,
    video: { room, roomJoin: true, canPublish: true, canSubscribe: true, canPublishData: true } });
  const sig = createHmac('sha256', apiSecret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}
