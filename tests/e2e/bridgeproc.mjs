// One vostrel-bridge process driven over its line protocol; replies are
// paired with requests by id. Shared by the end-to-end tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export class Bridge {
  constructor(bin, args, options = {}) {
    this.proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    this.lines = [];
    this.events = [];
    this.pending = new Map();
    this.watchers = [];
    this.stderr = '';
    this.proc.stderr.on('data', (d) => (this.stderr += d));
    // A process killed on purpose may leave a write behind it unread.
    this.proc.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => this.proc.on('exit', (code) => resolve(code)));
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      this.lines.push(line);
      const msg = JSON.parse(line); // every output line must be JSON
      this.watchers = this.watchers.filter((w) => !w(msg));
      if ('event' in msg) {
        this.events.push(msg);
        return;
      }
      const waiter = this.pending.get(JSON.stringify(msg.id));
      if (waiter) {
        this.pending.delete(JSON.stringify(msg.id));
        waiter(msg);
      }
    });
  }

  // Writes one raw line; resolves with the answer line carrying `id`.
  sendLine(id, text) {
    const answer = new Promise((resolve) => this.pending.set(JSON.stringify(id), resolve));
    this.proc.stdin.write(text + '\n');
    return answer;
  }

  send(id, obj) {
    return this.sendLine(id, JSON.stringify({ id, ...obj }));
  }

  async request(id, cmd, args, win = 1) {
    const msg = JSON.stringify(args === undefined ? { v: 1, cmd } : { v: 1, cmd, args });
    const line = await this.send(id, { win, msg });
    assert.ok('reply' in line, `no reply in ${JSON.stringify(line)}`);
    return line.reply;
  }

  // Resolves with the first output line from now on that `pred` accepts.
  waitFor(pred) {
    return new Promise((resolve) =>
      this.watchers.push((msg) => {
        if (!pred(msg)) return false;
        resolve(msg);
        return true;
      })
    );
  }

  async close() {
    this.proc.stdin.end();
    return this.exited;
  }
}
