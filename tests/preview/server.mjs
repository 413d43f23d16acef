// Starts bkgremoval-preview as a real process and reads the address it
// prints; stops it with a signal and reports how it ended.
import { spawn } from 'node:child_process';
import { once } from 'node:events';

const START_TIMEOUT_MS = 10_000;

export async function startServer(binary, args = []) {
  const child = spawn(binary, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(
        () => reject(new Error(`no address printed in time; stderr: ${stderr}`)), START_TIMEOUT_MS);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const line = stdout.split('\n')[0];
      if (stdout.includes('\n')) {
        clearTimeout(timer);
        resolve(line);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the server exited with ${code} before printing its address: ${stderr}`));
    });
  });
  const exited = once(child, 'exit');
  return {
    address,
    stderr: () => stderr,
    // Sends the signal and resolves to [exit code, signal].
    async stop(signal = 'SIGINT') {
      if (child.exitCode !== null) return [child.exitCode, null];
      child.kill(signal);
      return exited;
    },
  };
}
