// The compute endpoint: one channel per connection, control messages as JSON text,
// process output as binary frames (stream byte, 16-byte channel id, payload).
//
// There are no processes: an exec command is a small script the double plays.
//   echo WORDS…        WORDS joined by blanks and a line break on stdout, exit 0
//   ls [-l…]           the file names the demo's shell lists (one a line, with details under -l)
//   cat                stdin back on stdout until stdin_eof, then exit 0
//   stdin-count        counts stdin bytes until stdin_eof, then prints the count
//   out TEXT / err TEXT  TEXT on stdout or stderr (no line break added)
//   bytes N [CHUNK]    N bytes of a repeating pattern on stdout in CHUNK-sized frames
//                      (default: the hello's max_data_bytes), waiting for the socket to drain
//   binary             every byte value 0..255 once on stdout and in reverse on stderr
//   exit N             exit code N;  kill SIGNAL  ended by SIGNAL
//   closed             "closed" without an exit
//   fail CODE MESSAGE  an "error" for the channel
//   hang               nothing until the client closes the channel
//   sleep MS           nothing for MS milliseconds
//   silent             nothing at all, ever (heartbeat silence)
//   drop               the connection is destroyed
//   close CODE         a close frame with CODE
//   raw-frame HEX      one binary message with exactly these bytes
//   raw-text TEXT      one text message with exactly this text
//   ready-again        a second "ready" for the channel
// Commands can be chained with ";" as separate words: `out a ; exit 3`.
//
// Per-test behaviour lives in state.computers.options:
//   hello            members merged over the default hello (null drops one)
//   helloText        sent in place of the hello
//   noHello          send nothing after the upgrade
//   omitProtocol     accept without choosing the subprotocol
//   heartbeatPings   send a ping every so many milliseconds
// Computers (state.computers.computers) answer not_running to their first
// `not_running` opens. Every connection is recorded in state.computers.sessions:
// {opens, received: [{type, …} | {stdin: bytes}], closedByClient, ready, stalls (times the
// socket was backed up), user, headers}.

import { randomBytes } from 'node:crypto';
import { runPty } from './compute_pty.mjs';

const PROTOCOL = 'kavro.compute.v1';
const DEFAULT_HELLO = { type: 'hello', protocol: PROTOCOL, max_channels: 1, max_data_bytes: 65536, heartbeat_seconds: 15 };

function helloFor(options) {
  const hello = { ...DEFAULT_HELLO, ...(options.hello ?? {}) };
  for (const [k, v] of Object.entries(hello)) if (v === null) delete hello[k];
  return hello;
}

function splitScript(words) {
  const steps = [[]];
  for (const w of words) {
    if (w === ';') steps.push([]);
    else steps[steps.length - 1].push(w);
  }
  return steps.filter((s) => s.length > 0);
}

// What `ls` lists: the same names as the shell's (compute_pty.mjs).
const LISTED = [['data/', 4096], ['notes/', 4096], ['readme.md', 50], ['report.py', 118]];

const PATTERN = Buffer.alloc(1 << 20, 0);
for (let i = 0; i < PATTERN.length; i++) PATTERN[i] = (i * 7 + 3) & 0xff;

class Channel {
  constructor(ws, session, id, maxData) {
    this.ws = ws;
    this.session = session;
    this.id = id;
    this.text = id.toString('base64url');
    this.maxData = maxData;
    this.stdin = [];
    this.stdinEnded = false;
    this.waiters = [];
    this.ended = false;
  }

  wake() {
    const w = this.waiters;
    this.waiters = [];
    for (const f of w) f();
  }

  waitInput() {
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  control(message) {
    if (this.ws.readyState === this.ws.OPEN) this.ws.send(JSON.stringify(message));
  }

  async frame(stream, payload) {
    const header = Buffer.alloc(17);
    header[0] = stream;
    this.id.copy(header, 1);
    this.ws.send(Buffer.concat([header, payload]), { binary: true });
    // The transport's flow control: stop producing while the socket is backed up.
    const socket = this.ws._socket;
    if (socket && socket.writableNeedDrain) {
      this.session.stalls += 1;
      await new Promise((resolve) => {
        const done = () => { socket.off('drain', done); socket.off('close', done); resolve(); };
        socket.on('drain', done);
        socket.on('close', done);
      });
    }
  }

  async write(stream, data) {
    for (let off = 0; off < data.length; off += this.maxData) {
      if (this.ws.readyState !== this.ws.OPEN) return;
      await this.frame(stream, data.subarray(off, Math.min(data.length, off + this.maxData)));
    }
  }

  exit(code, signal) {
    this.ended = true;
    const message = { type: 'exit', channel: this.text, code };
    if (signal !== undefined) message.signal = signal;
    this.control(message);
  }

  async run(argv) {
    for (const [command, ...args] of splitScript(argv)) {
      if (this.ended || this.ws.readyState !== this.ws.OPEN) return;
      if ((await this.step(command, args)) === 'stop') return;
    }
    if (!this.ended) this.exit(0);
  }

  async step(command, args) {
    switch (command) {
      case 'echo': await this.write(1, Buffer.from(`${args.join(' ')}\n`)); return;
      case 'out': await this.write(1, Buffer.from(args.join(' '))); return;
      case 'ls': {
        const long = args.some((a) => /^-[a-zA-Z]*l/.test(a));
        const lines = LISTED.map(([name, size]) => (long
          ? `${name.endsWith('/') ? 'drwxr-xr-x' : '-rw-r--r--'} 1 demo demo ${String(size).padStart(5)} Mar  1 10:00 ${name.replace(/\/$/, '')}`
          : name));
        await this.write(1, Buffer.from(`${lines.join('\n')}\n`));
        return;
      }
      case 'err': await this.write(2, Buffer.from(args.join(' '))); return;
      case 'cat':
        for (;;) {
          while (this.stdin.length) await this.write(1, this.stdin.shift());
          if (this.stdinEnded || this.ws.readyState !== this.ws.OPEN) return;
          await this.waitInput();
        }
      case 'stdin-count': {
        let n = 0;
        for (;;) {
          while (this.stdin.length) n += this.stdin.shift().length;
          if (this.stdinEnded || this.ws.readyState !== this.ws.OPEN) break;
          await this.waitInput();
        }
        await this.write(1, Buffer.from(`${n}\n`));
        return;
      }
      case 'bytes': {
        let left = Number(args[0]);
        const chunk = Number(args[1] ?? this.maxData);
        let offset = 0;
        while (left > 0 && this.ws.readyState === this.ws.OPEN) {
          const n = Math.min(left, chunk);
          if (offset + n > PATTERN.length) offset = 0;
          await this.frame(1, PATTERN.subarray(offset, offset + n));
          offset += n;
          left -= n;
        }
        return;
      }
      case 'binary': {
        const all = Buffer.alloc(256);
        for (let i = 0; i < 256; i++) all[i] = i;
        await this.write(1, all);
        await this.write(2, Buffer.from(all).reverse());
        return;
      }
      case 'exit': this.exit(Number(args[0] ?? 0)); return 'stop';
      case 'kill': this.exit(Number(args[1] ?? 0), args[0]); return 'stop';
      case 'closed': this.ended = true; this.control({ type: 'closed', channel: this.text }); return 'stop';
      case 'fail':
        this.ended = true;
        this.control({ type: 'error', channel: this.text, code: args[0], message: args.slice(1).join(' ') });
        return 'stop';
      case 'sleep': await new Promise((resolve) => setTimeout(resolve, Number(args[0]))); return;
      case 'hang':
        while (!this.session.closedByClient && this.ws.readyState === this.ws.OPEN) await this.waitInput();
        this.ended = true;
        return 'stop';
      case 'silent': this.ended = true; this.ws._socket?.pause(); return 'stop';
      case 'drop': this.ended = true; this.ws.terminate(); return 'stop';
      case 'close': this.ended = true; this.ws.close(Number(args[0])); return 'stop';
      case 'raw-frame': this.ws.send(Buffer.from(args.join(''), 'hex'), { binary: true }); return;
      case 'raw-text': this.ws.send(args.join(' ')); return;
      case 'ready-again': this.control({ type: 'ready', request_id: 'kq-ffffffffffffffff', channel: this.text }); return;
      default:
        this.ended = true;
        this.control({ type: 'error', channel: this.text, code: 'process_start_failed', message: `${command}: command not found` });
        return 'stop';
    }
  }
}

function parseTarget(target) {
  const m = /^\/v1\/users\/([^/]+)\/code\/computers\/([^/]+)$/.exec(String(target ?? ''));
  return m ? { owner: m[1], name: m[2] } : null;
}

async function serve(ctx, state) {
  const options = state.computers?.options ?? {};
  const ws = await ctx.accept(options.omitProtocol ? {} : { protocol: PROTOCOL });
  const session = { opens: [], received: [], closedByClient: false, stalls: 0, ready: false, user: ctx.auth.user.username, headers: ctx.headers };
  state.computers.sessions.push(session);
  let pinger = null;
  if (options.heartbeatPings) pinger = setInterval(() => ws.ping(Buffer.from('hb')), options.heartbeatPings);
  ws.on('close', () => { if (pinger) clearInterval(pinger); channel?.wake(); });

  const hello = helloFor(options);
  if (options.helloText !== undefined) ws.send(options.helloText);
  else if (!options.noHello) ws.send(JSON.stringify(hello));
  const maxData = Number.isInteger(hello.max_data_bytes) ? Math.min(hello.max_data_bytes, 131055) : 65536;

  let channel = null;
  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      session.received.push({ stdin: data.length });
      if (channel && data.length > 17 && data[0] === 0 && data.subarray(1, 17).equals(channel.id)) {
        channel.stdin.push(Buffer.from(data.subarray(17)));
        channel.wake();
      }
      return;
    }
    let message;
    try { message = JSON.parse(data.toString('utf8')); } catch { ws.close(1008); return; }
    session.received.push(message);
    switch (message.type) {
      case 'open': {
        session.opens.push(message);
        const where = parseTarget(message.target);
        const computer = where && state.computers.computers.find((c) => c.owner === where.owner && c.name === where.name);
        const answer = (code, text) => ws.send(JSON.stringify({ type: 'error', request_id: message.request_id, code, message: text }));
        if (!computer) {
          // A listed computer that is stopped is named as such, not as unknown.
          const listed = where && (state.computers.catalogue ?? []).find((e) => e.author?.username === where.owner && e.id === where.name);
          if (listed && !listed.running) return answer('not_started', `computer @${where.owner}/${where.name} is offline`);
          return answer('not_found', 'computer not found');
        }
        if ((computer.not_running ?? 0) > 0) {
          computer.not_running -= 1;
          return answer('not_running', 'the computer is not running');
        }
        channel = new Channel(ws, session, randomBytes(16), maxData);
        ws.send(JSON.stringify({ type: 'ready', request_id: message.request_id, channel: channel.text }));
        session.ready = true;
        if (message.kind === 'exec') {
          channel.run([message.command, ...(message.args ?? [])]).catch(() => ws.terminate());
        }
        if (message.kind === 'pty') runPty(channel, message).catch(() => ws.terminate());
        return;
      }
      case 'stdin_eof':
        if (channel && message.channel === channel.text) { channel.stdinEnded = true; channel.wake(); }
        return;
      case 'close':
        if (channel && message.channel === channel.text) { session.closedByClient = true; channel.wake(); }
        return;
      case 'resize':
        if (channel && message.channel === channel.text) channel.onResize?.(message.rows, message.cols);
        return;
      default:
    }
  });
}

export function register(wsRouter, double) {
  wsRouter.get('/ws-cu', async (ctx) => {
    if (!ctx.auth) return ctx.refuse(401, { message: 'Authentication required' });
    await serve(ctx, double.state);
  });
}
