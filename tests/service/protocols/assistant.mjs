// The assistant endpoint ("/sulvane"): one conversation per connection, JSON text frames.
// A connection opens with a conversation request ("new" or "resume") and gets its
// acknowledgement; every question is a small script the double plays, its words chained
// with ";":
//   answer WORDS…     accepted, then an answer streamed a word at a time (message_start,
//                     the growing text of one stream, message_end), each frame with the
//                     item's hash and the conversation checksum
//   half WORDS…       accepted, the item stored whole, only the first half streamed, then
//                     the connection is destroyed (a reconnection resynchronises)
//   tool              accepted, a python call and its result
//   reject REASON…    the question rejected with REASON
//   ignore            no verdict at all
//   diverge           one answer frame whose checksum matches nothing
//   big N [FID]       one answer frame of exactly N bytes (text stream FID)
//   raw TEXT…         TEXT as one frame;  close CODE REASON…  a close frame
//   drop              the connection destroyed;  silent  nothing read or answered again
//   sleep MS          a pause
// "sync" is answered with the conversation's manifest and items, "list" with every
// conversation. The checksum is the service's: SHA-256 of the item hashes in order joined
// by "\n", then "\n#" and the streaming item's id.
//
// Per-test behaviour lives in state.sulvane.options:
//   ack          members merged over the acknowledgement (null drops one)
//   acks         one such object per connection, in order (the last one repeats)
//   noAck        the conversation request is never answered
//   beforeAck    frames (objects or texts) sent before the acknowledgement
//   afterAck     frames sent right after it
//   replaceCid   a resumed conversation is acknowledged under this cid
//   context      the confirmed context sent in place of the one derived from the request
//   demoReplies  a question that is no script gets the demo's reply: a tool call that reads
//                the first file handed over (or the first file of the first Space handed
//                over), then an answer naming that file, streamed a word at a time; with
//                nothing handed over, an answer that says so
//   snapshot     a conversation with a Space context is told, right after its
//                acknowledgement, the machine of its session (the signed-in user's first
//                running computer) as ready and the Spaces mounted into it
//   now          transcript items are stamped with the current time
//   pingEvery    the server pings every so many milliseconds
// Every connection is recorded in state.sulvane.sessions: {headers, received (parsed),
// texts (as sent, byte for byte), pings, pongs, closedByClient, closeCode}.

import { createHash } from 'node:crypto';

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

function store(double) {
  const state = double.state;
  state.sulvane ??= {};
  const s = state.sulvane;
  s.options ??= {};
  s.conversations ??= {};
  s.sessions ??= [];
  s.nextCid ??= 1;
  return s;
}

function checksum(conversation, streaming) {
  const hashes = conversation.items.filter((i) => i.hash).map((i) => i.hash);
  return sha256(`${hashes.join('\n')}\n#${streaming ?? ''}`);
}

function mountNames(resources, user) {
  const parsed = resources.map((r) => {
    const m = /^\/v1\/users\/([^/]+)\/code\/spaces\/(.+)$/.exec(r.path);
    return m ? { owner: m[1], space: m[2] } : { owner: '', space: r.path };
  });
  const first = parsed.map((p) => (p.owner === user ? p.space : `${p.owner}-${p.space}`));
  const counts = {};
  for (const f of first) counts[f] = (counts[f] ?? 0) + 1;
  return parsed.map((p, i) => (p.owner === user && (first[i] === 'session' || counts[first[i]] > 1) ? `${p.owner}-${p.space}` : first[i]));
}

function confirmedContext(request, user) {
  const resources = request.context?.resources ?? [];
  const mounts = mountNames(resources, user);
  return {
    mode: 'analytics',
    resources: resources.map((r, i) => ({
      kind: 'space', path: r.path, selected_paths: r.selected_paths ?? [], mount_path: `/mnt/${mounts[i]}`, mount_mode: 'ro',
    })),
  };
}

function itemHash(item) {
  return sha256(JSON.stringify({ input: item.input, fragments: item.fragments }));
}

class Session {
  constructor(ws, record, s, user, index, double) {
    this.double = double;
    this.context = null;
    this.ws = ws;
    this.record = record;
    this.s = s;
    this.user = user;
    this.index = index;
    this.cid = null;
  }

  send(message) {
    if (this.ws.readyState !== this.ws.OPEN) return;
    this.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  get conversation() {
    return this.s.conversations[this.cid];
  }

  acknowledge(request) {
    const options = this.s.options;
    for (const frame of options.beforeAck ?? []) this.send(frame);
    if (options.noAck) return;
    let cid;
    let status;
    if (request.action === 'resume') {
      cid = options.replaceCid ?? request.cid;
      status = 'resumed';
    } else {
      cid = `c-${this.s.nextCid++}`;
      status = 'created';
    }
    this.s.conversations[cid] ??= { items: [], rev: 0 };
    this.cid = cid;
    const ack = { type: 'conversation', status, cid, username: this.user, fname: 'Ada', name: 'Ada Lovelace' };
    if (request.context) ack.context = options.context ?? confirmedContext(request, this.user);
    const acks = options.acks ?? [];
    const override = acks.length ? acks[Math.min(this.index, acks.length - 1)] : options.ack;
    for (const [k, v] of Object.entries(override ?? {})) {
      if (v === null) delete ack[k];
      else ack[k] = v;
    }
    this.context = ack.context ?? null;
    this.send(ack);
    for (const frame of options.afterAck ?? []) this.send(frame);
    if (options.snapshot && this.context?.resources?.length) this.sendSnapshot(this.context);
  }

  // The session's machine and the Spaces of the confirmed context mounted into it.
  sendSnapshot(context) {
    const state = this.double.state;
    const machine = (state.computers?.catalogue ?? []).find((c) => c.running && c.author?.username === this.user);
    const spaces = context.resources.map((r) => {
      const m = /^\/v1\/users\/([^/]+)\/code\/spaces\/([^/]+)$/.exec(r.path);
      const id = m ? decodeURIComponent(m[2]) : r.path;
      const space = m ? state.spaces?.spaces?.[`${decodeURIComponent(m[1])}/${id}`] : null;
      return {
        id, name: space?.settings?.name ?? id, state: 'mounted', mount_name: r.mount_path.replace(/^\/mnt\//, ''),
        mount_path: r.mount_path, mode: r.mount_mode,
      };
    });
    const computer = machine
      ? { id: `/u/${machine.author.username}/c/${machine.id}`, name: machine.id, state: 'ready' }
      : { id: '', name: '', state: 'none' };
    this.send({ type: 'status', sandbox: machine ? 'ready' : 'none' });
    this.send({ type: 'computer_snapshot', computer, space: spaces[0], spaces, samples: [] });
  }

  // An answer: its tool calls (with their results) first, then its text.
  addItem(input, words, calls = []) {
    const conversation = this.conversation;
    conversation.rev += 1;
    const qid = `q${conversation.items.length + 1}`;
    const fragments = [
      { type: 'message_start' },
      ...calls,
      { type: 'text', fid: `f-${qid}`, content: words.join(' ') },
      { type: 'message_end' },
    ];
    const ts = this.s.options.now ? Date.now() : 1700000000000 + conversation.rev;
    const item = { qid, order: conversation.items.length, status: 'done', rev: conversation.rev, input, fragments, ts };
    item.hash = itemHash(item);
    conversation.items.push(item);
    return item;
  }

  frame(item, fragment) {
    return {
      type: 'message', qid: item.qid, rev: item.rev, ts: item.ts,
      conv_hash: checksum(this.conversation, item.qid), item_hash: item.hash, message: [fragment],
    };
  }

  async stream(item, words, upTo) {
    this.send(this.frame(item, { type: 'message_start' }));
    for (const call of item.fragments.filter((f) => f.type === 'function_call' || f.type === 'function_response')) {
      this.send(this.frame(item, call));
    }
    for (let i = 1; i <= upTo; i++) {
      this.send(this.frame(item, { type: 'text', fid: `f-${item.qid}`, content: words.slice(0, i).join(' ') }));
    }
    if (upTo === words.length) this.send(this.frame(item, { type: 'message_end' }));
  }

  async question(message) {
    const words = String(message.question ?? '').split(/\s+/).filter(Boolean);
    const steps = [[]];
    for (const w of words) {
      if (w === ';') steps.push([]);
      else steps[steps.length - 1].push(w);
    }
    const accept = () => this.send({ type: 'question', rid: message.rid, status: 'accepted' });
    for (const [command, ...args] of steps.filter((s) => s.length)) {
      if (this.ws.readyState !== this.ws.OPEN) return;
      switch (command) {
        case 'answer': {
          accept();
          const item = this.addItem(message.question, args);
          await this.stream(item, args, args.length);
          break;
        }
        case 'half': {
          accept();
          const item = this.addItem(message.question, args);
          await this.stream(item, args, Math.floor(args.length / 2));
          this.ws.terminate();
          return;
        }
        case 'tool': {
          accept();
          const item = { qid: `t${this.conversation.items.length + 1}`, rev: this.conversation.rev, ts: 1 };
          this.send({ type: 'message', qid: item.qid, message: [
            { type: 'function_call', id: 7, name: 'python', data: 'print(1)' },
            { type: 'function_response', id: 7, response_status: 'success', response_content: '1' },
          ] });
          break;
        }
        case 'reject': this.send({ type: 'question', rid: message.rid, status: 'rejected', reason: args.join(' ') || undefined }); break;
        case 'ignore': break;
        case 'diverge':
          accept();
          this.send({ type: 'message', qid: 'qx', conv_hash: '0'.repeat(64), message: [] });
          break;
        case 'big': {
          const n = Number(args[0]);
          const fid = args[1] ?? 'big';
          const base = JSON.stringify({ type: 'message', message: [{ type: 'text', fid, content: '' }] });
          const padded = JSON.stringify({ type: 'message', message: [{ type: 'text', fid, content: 'x'.repeat(Math.max(0, n - base.length)) }] });
          this.send(padded);
          break;
        }
        case 'raw': this.send(args.join(' ')); break;
        case 'close': this.ws.close(Number(args[0]), args.slice(1).join(' ')); return;
        case 'drop': this.ws.terminate(); return;
        case 'silent': this.ws._socket?.pause(); return;
        case 'sleep': await new Promise((resolve) => setTimeout(resolve, Number(args[0]))); break;
        default:
          if (this.s.options.demoReplies) {
            await this.demoReply(message);
            return;
          }
          this.send({ type: 'question', rid: message.rid, status: 'rejected', reason: `${command}: unknown script` });
      }
    }
  }

  // The first file handed over: {name (mount name and path), content}, or null.
  handedFile() {
    const resource = this.context?.resources?.[0];
    const m = resource && /^\/v1\/users\/([^/]+)\/code\/spaces\/([^/]+)$/.exec(resource.path);
    const space = m && this.double.state.spaces?.spaces?.[`${decodeURIComponent(m[1])}/${decodeURIComponent(m[2])}`];
    if (!space) return null;
    const fileAt = (pieces) => {
      let node = space.root;
      for (const piece of pieces) node = node?.type === 'dir' ? node.children?.[piece] : undefined;
      return node?.type === 'file' ? node : null;
    };
    const firstFile = (node, at) => {
      for (const [name, child] of Object.entries(node?.children ?? {})) {
        if (child.type === 'file') return [...at, name];
        const inner = firstFile(child, [...at, name]);
        if (inner) return inner;
      }
      return null;
    };
    const selected = (resource.selected_paths ?? []).map((p) => p.split('/').filter(Boolean)).find((p) => fileAt(p));
    const pieces = selected ?? firstFile(space.root, []);
    if (!pieces) return null;
    const node = fileAt(pieces);
    const content = node.bytes !== undefined ? Buffer.from(node.bytes, 'base64').toString('utf8') : node.content ?? '';
    return { name: `${resource.mount_path.replace(/^\/mnt\//, '')}/${pieces.join('/')}`, content };
  }

  async demoReply(message) {
    this.send({ type: 'question', rid: message.rid, status: 'accepted' });
    const file = this.handedFile();
    let text;
    // The call is part of the answer it leads to, so that a resynchronised conversation
    // shows it where the streamed one did.
    let calls = [];
    if (file) {
      calls = [
        { type: 'function_call', id: 1, name: 'read_file', data: JSON.stringify({ path: file.name }) },
        { type: 'function_response', id: 1, response_status: 'success', response_content: file.content.trimEnd() },
      ];
      const lines = file.content.split('\n').filter(Boolean).length;
      text = `I read @${file.name}: ${lines} line${lines === 1 ? '' : 's'}, beginning "${file.content.split('\n')[0]}".`;
    } else {
      text = 'No Space was handed over to this conversation, so I have no files to read: mark files in the spaces view and press m to hand them over.';
    }
    const words = text.split(' ');
    const item = this.addItem(message.question, words, calls);
    item.ts = Date.now();
    await this.stream(item, words, words.length);
  }

  sync() {
    const conversation = this.conversation;
    if (!conversation) return;
    const last = conversation.items.at(-1);
    this.send({
      type: 'sync', rev: conversation.rev, conv_hash: checksum(conversation, last?.qid),
      streaming_qid: last?.qid,
      manifest: conversation.items.map(({ qid, order, status, hash, rev }) => ({ qid, order, status, hash, rev })),
      items: conversation.items,
    });
  }

  list() {
    const conversations = Object.entries(this.s.conversations).map(([cid, c]) => ({
      cid, title: c.items[0]?.input ?? '', messages: c.items.length, rev: c.rev, last_activity: 5, readers: 1, here: 1, sandbox: 'ready',
    }));
    this.send({ type: 'list', conversations });
  }
}

async function serve(ctx, double) {
  const s = store(double);
  const ws = await ctx.accept({});
  const record = { headers: ctx.headers, received: [], texts: [], pings: 0, pongs: 0, closedByClient: false, closeCode: null };
  const index = s.sessions.length;
  s.sessions.push(record);
  const session = new Session(ws, record, s, ctx.auth?.user?.username ?? '', index, double);
  let pinger = null;
  if (s.options.pingEvery) pinger = setInterval(() => ws.ping(), s.options.pingEvery);
  ws.on('ping', () => { record.pings += 1; });
  ws.on('pong', () => { record.pongs += 1; });
  ws.on('close', (code) => {
    if (pinger) clearInterval(pinger);
    record.closedByClient = true;
    record.closeCode = code;
  });
  let chain = Promise.resolve();
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString('utf8');
    record.texts.push(text);
    let message;
    try { message = JSON.parse(text); } catch { ws.close(1008); return; }
    record.received.push(message);
    chain = chain.then(async () => {
      switch (message.type) {
        case 'conversation': session.acknowledge(message); break;
        case 'question': await session.question(message); break;
        case 'sync': session.sync(); break;
        case 'list': session.list(); break;
        default:
      }
    }).catch(() => ws.terminate());
  });
}

export function register(wsRouter, double) {
  wsRouter.get('/sulvane', async (ctx) => {
    await serve(ctx, double);
  });
}
