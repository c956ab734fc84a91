// A terminal channel ("kind": "pty") of the compute endpoint: a tiny line-editing shell
// that echoes what is typed and answers a few commands, so that terminal panes can be
// driven end to end. Output goes out as stdout frames, as a remote PTY would send it.
//
//   echo WORDS…      the words
//   ls               a few file names
//   size             the terminal's size as "ROWSxCOLS" (follows "resize" messages)
//   lines N          N numbered lines ("line 1" …), for scroll-back
//   fullscreen       a recorded full-screen program: the alternate screen with a framed
//                    page and colours; any key leaves it again
//   paste-mode       turns bracketed paste on
//   flood N          N bytes of mixed text and escape sequences
//   exit [CODE]      ends the channel with CODE (default 0)
// Every typed byte is recorded in session.typed (a string), every resize in session.sizes.

const PROMPT = '$ ';

const FULLSCREEN = [
  '\x1b[?1049h\x1b[H\x1b[2J',
  '\x1b[1;44;97m TOP BAR \x1b[0m\r\n',
  '\x1b[3mitalic\x1b[0m \x1b[4munder\x1b[0m \x1b[7minverse\x1b[0m \x1b[38;5;196mred256\x1b[0m ',
  '\x1b[38;2;10;200;30mrgb\x1b[0m 漢字\r\n',
  '\x1b[10;5HPRESS ANY KEY',
].join('');

function floodChunk(i) {
  return `\x1b[3${i % 8}mline ${i} ${'x'.repeat(40 + (i % 30))}\x1b[0m\r\n`;
}

export async function runPty(channel, open) {
  const session = channel.session;
  session.typed = '';
  session.sizes = [{ rows: open.rows, cols: open.cols }];
  let size = { rows: open.rows, cols: open.cols };
  const out = (text) => channel.write(1, Buffer.from(text, 'utf8'));
  channel.onResize = (rows, cols) => {
    size = { rows, cols };
    session.sizes.push(size);
  };
  let line = '';
  let fullscreen = false;
  await out(`kavro double shell ${size.rows}x${size.cols}\r\n${PROMPT}`);

  const run = async (command) => {
    const [name, ...args] = command.trim().split(/\s+/);
    switch (name) {
      case '': return;
      case 'echo': await out(`${args.join(' ')}\r\n`); return;
      case 'ls': await out('data/  notes/  readme.md  report.py\r\n'); return;
      case 'size': await out(`${size.rows}x${size.cols}\r\n`); return;
      case 'lines': for (let i = 1; i <= Number(args[0] ?? 0); i++) await out(`line ${i}\r\n`); return;
      case 'paste-mode': await out('\x1b[?2004h'); return;
      case 'fullscreen': fullscreen = true; await out(FULLSCREEN); return;
      case 'flood': {
        let left = Number(args[0] ?? 0);
        let chunk = '';
        for (let i = 0; left > 0; i++) {
          const piece = floodChunk(i).slice(0, left);
          chunk += piece;
          left -= piece.length;
          if (chunk.length >= 32768) { await out(chunk); chunk = ''; }
        }
        if (chunk) await out(chunk);
        return;
      }
      case 'exit': channel.exit(Number(args[0] ?? 0)); return 'stop';
      default: await out(`${name}: command not found\r\n`);
    }
  };

  for (;;) {
    while (channel.stdin.length) {
      const bytes = channel.stdin.shift().toString('utf8');
      session.typed += bytes;
      if (fullscreen) {
        fullscreen = false;
        await out(`\x1b[?1049l${PROMPT}`);
        continue;
      }
      for (const ch of bytes) {
        if (ch === '\r') {
          await out('\r\n');
          const done = await run(line);
          line = '';
          if (done === 'stop') return;
          if (!fullscreen) await out(PROMPT);
        } else if (ch === '\x7f') {
          if (line.length) { line = line.slice(0, -1); await out('\b \b'); }
        } else if (ch >= ' ') {
          line += ch;
          await out(ch);
        }
      }
    }
    if (session.closedByClient || channel.ws.readyState !== channel.ws.OPEN) return;
    await channel.waitInput();
  }
}
