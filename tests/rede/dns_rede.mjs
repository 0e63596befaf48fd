// The home network's own DNS server, for the namespace suites: plain DNS over UDP, answers from a
// table, and one line per query received ("NAME TYPE", the name lower-cased) appended to a log.
//
//   node dns_rede.mjs --endereco IP --porta N --zona ARQUIVO --registro ARQUIVO
//
// The zone file is JSON, {"nome": "IPV4", ...}; the key "*" answers every other name. A name in
// the table gets its A record (TTL 60) for type A and an empty answer for other types; a name
// not in it, NXDOMAIN. The file is read again at each query, so a suite can change it while the
// server runs. Prints "pronto" once the port is open.
import dgram from 'node:dgram';
import fs from 'node:fs';
import { parseArgs } from 'node:util';

const { values: opcoes } = parseArgs({
  options: {
    endereco: { type: 'string', default: '127.0.0.3' },
    porta: { type: 'string', default: '53' },
    zona: { type: 'string' },
    registro: { type: 'string' },
  },
});
if (!opcoes.zona || !opcoes.registro) {
  process.stderr.write('uso: dns_rede.mjs --zona ARQUIVO --registro ARQUIVO [--endereco IP] [--porta N]\n');
  process.exit(2);
}

// The question's name (plain labels only) and the offset past QTYPE and QCLASS, or null.
function pergunta(msg) {
  if (msg.length < 12 || msg.readUInt16BE(4) !== 1) return null;
  const rotulos = [];
  let i = 12;
  while (i < msg.length) {
    const n = msg[i];
    if (n === 0) {
      i += 1;
      break;
    }
    if (n > 63 || i + 1 + n > msg.length) return null;
    rotulos.push(msg.subarray(i + 1, i + 1 + n).toString('latin1'));
    i += 1 + n;
  }
  if (i + 4 > msg.length) return null;
  return { nome: rotulos.join('.').toLowerCase(), tipo: msg.readUInt16BE(i), fim: i + 4 };
}

function responder(msg, p) {
  let zona = {};
  try {
    zona = JSON.parse(fs.readFileSync(opcoes.zona, 'utf8'));
  } catch {
    // An unreadable zone answers nothing by name.
  }
  const endereco = zona[p.nome] ?? zona['*'];
  const cabecalho = Buffer.alloc(12);
  msg.copy(cabecalho, 0, 0, 2);
  const rd = msg[2] & 0x01;
  cabecalho[2] = 0x80 | rd;
  cabecalho[3] = 0x80 | (endereco === undefined ? 3 : 0);
  cabecalho.writeUInt16BE(1, 4);
  const partes = [cabecalho, msg.subarray(12, p.fim)];
  if (endereco !== undefined && p.tipo === 1) {
    cabecalho.writeUInt16BE(1, 6);
    const rr = Buffer.alloc(16);
    rr.writeUInt16BE(0xc00c, 0);
    rr.writeUInt16BE(1, 2);
    rr.writeUInt16BE(1, 4);
    rr.writeUInt32BE(60, 6);
    rr.writeUInt16BE(4, 10);
    endereco.split('.').forEach((o, k) => rr.writeUInt8(Number(o), 12 + k));
    partes.push(rr);
  }
  return Buffer.concat(partes);
}

const sock = dgram.createSocket('udp4');
sock.on('message', (msg, de) => {
  const p = pergunta(msg);
  if (!p) return;
  fs.appendFileSync(opcoes.registro, `${p.nome} ${p.tipo}\n`);
  sock.send(responder(msg, p), de.port, de.address);
});
sock.bind(Number(opcoes.porta), opcoes.endereco, () => process.stdout.write('pronto\n'));
