// Helpers for the media tests: start the SFU double, wait on conditions.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

export const here = dirname(fileURLToPath(import.meta.url));
export const API_KEY = 'corvalen-test-key';
export const API_SECRET = 'corvalen-test-secret-0123456789abcdef';

// The double in the given modes (see server.mjs); command(line) runs one of
// its stdin commands and resolves with its answer line.
export async function startDouble({ verbose = !!process.env.MEDIA_VERBOSE, modes = [] } = {}) {
  const args = [join(here, 'server.mjs'), '--listen', '127.0.0.1:0', '--api-key', API_KEY, '--api-secret', API_SECRET];
  if (verbose) args.push('--verbose');
  if (modes.length) args.push('--mode', modes.join(','));
  const proc = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening (ws:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`media server exited with ${code}`)));
  });
  const command = (line) => new Promise((resolve) => {
    proc.stdout.once('data', (d) => resolve(String(d).trim()));
    proc.stdin.write(line + '\n');
  });
  return { url, proc, command, stop: () => new Promise((r) => { proc.once('exit', r); proc.kill('SIGTERM'); }) };
}

export async function waitFor(what, fn, timeoutMs = 30000, everyMs = 200) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`timed out waiting for ${what}`);
}

export function check(cond, text) {
  if (!cond) throw new Error(`check failed: ${text}`);
  console.log(`ok - ${text}`);
}
