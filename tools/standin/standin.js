#!/usr/bin/env node
// Local stand-in for the online service: its DNS-over-HTTPS resolver and its agent API on one
// HTTPS port (HTTP/2 through ALPN, and HTTP/1.1), plus a plain-HTTP control port on 127.0.0.1
// through which tests read what arrived, script answers and switch faults on and off.
// Only Node's built-in modules, and only APIs that both Node 18 and Node 20 have.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const http2 = require('node:http2');
const zlib = require('node:zlib');

const USO = `uso: node standin.js --cert ARQUIVO --chave ARQUIVO [opções]
  --cert ARQUIVO      certificado do servidor (PEM; a cadeia, se houver, depois dele)
  --chave ARQUIVO     chave privada do certificado (PEM)
  --endereco IP       endereço do porto HTTPS (padrão 127.0.0.1)
  --porta N           porto HTTPS (padrão 0: um porto livre qualquer)
  --controle N        porto de controle em 127.0.0.1 (padrão 0: um porto livre qualquer)
  --pronto ARQUIVO    grava também nesse arquivo a linha JSON com os portos
  --vigiar-entrada    termina quando a entrada padrão se fecha (o processo pai morreu)
  --verboso           uma linha por pedido na saída de erros
  --sem-gravar        não guarda os pedidos (para medições longas; os contadores seguem)
`;

// ---- Command line --------------------------------------------------------------------------

function lerOpcoes(args) {
  const op = {endereco: '127.0.0.1', porta: 0, controle: 0, verboso: false, vigiar: false,
              gravar: true};
  const comValor = {
    '--cert': 'cert',
    '--chave': 'chave',
    '--endereco': 'endereco',
    '--porta': 'porta',
    '--controle': 'controle',
    '--pronto': 'pronto',
  };
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === '--ajuda' || a === '-h') {
      process.stdout.write(USO);
      process.exit(0);
    } else if (a === '--verboso') {
      op.verboso = true;
    } else if (a === '--vigiar-entrada') {
      op.vigiar = true;
    } else if (a === '--sem-gravar') {
      op.gravar = false;
    } else if (comValor[a] && i + 1 < args.length) {
      op[comValor[a]] = args[++i];
    } else {
      sairComErro(`opção desconhecida ou sem valor: ${a}`);
    }
  }
  if (!op.cert || !op.chave) sairComErro('--cert e --chave são obrigatórios');
  for (const campo of ['porta', 'controle']) {
    const n = Number(op[campo]);
    if (!Number.isInteger(n) || n < 0 || n > 65535) sairComErro(`porto inválido: ${op[campo]}`);
    op[campo] = n;
  }
  return op;
}

function sairComErro(msg) {
  process.stderr.write(`standin: ${msg}\n${USO}`);
  process.exit(2);
}

// ---- DNS -----------------------------------------------------------------------------------

const RCODE = {NOERROR: 0, FORMERR: 1, NXDOMAIN: 3, NOTIMP: 4};
const TIPO = {A: 1, AAAA: 28};
const MAX_GRANDE = 4000;  // 4000 A records still fit a 65,535-byte message

// Only ASCII letters fold: DNS names compare without ASCII case, and other bytes stay as sent.
function minusculasASCII(s) {
  return s.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// The first question of a message: its labels, type, class and where it ends. Null when the
// message has no complete plain question (compression pointers are refused, as in a query).
function lerPergunta(msg) {
  let o = 12;
  const rotulos = [];
  for (;;) {
    if (o >= msg.length) return null;
    const n = msg[o];
    if (n === 0) break;
    if (n & 0xc0 || o + 1 + n > msg.length) return null;
    rotulos.push(minusculasASCII(msg.subarray(o + 1, o + 1 + n).toString('latin1')));
    o += 1 + n;
  }
  o += 1;
  if (o + 4 > msg.length) return null;
  return {rotulos, tipo: msg.readUInt16BE(o), classe: msg.readUInt16BE(o + 2), fim: o + 4};
}

function enderecoA(k) {
  return k < 254 ? [192, 0, 2, k + 1] : [198, 18, (k >> 8) & 0xff, k & 0xff];
}

function enderecoAAAA(k) {
  const b = Buffer.alloc(16);
  b.writeUInt32BE(0x20010db8, 0);
  b.writeUInt16BE(k + 1, 14);
  return b;
}

// The synthetic zone. Returns the RCODE and the answers' TTLs (one per record).
function consultarZona(rotulos) {
  const n = rotulos.length;
  if (n < 2 || rotulos[n - 1] !== 'test' || rotulos[n - 2] !== 'exemplo') {
    return {rcode: RCODE.NXDOMAIN, ttls: []};
  }
  const primeiro = n > 2 ? rotulos[0] : '';
  if (n === 3 && primeiro === 'nx') return {rcode: RCODE.NXDOMAIN, ttls: []};
  if (n === 3 && primeiro === 'vazio') return {rcode: RCODE.NOERROR, ttls: []};
  if (n === 3 && primeiro === 'dois') return {rcode: RCODE.NOERROR, ttls: [300, 120]};
  let m = /^ttl(\d{1,10})$/.exec(primeiro);
  if (m && Number(m[1]) <= 0xffffffff) return {rcode: RCODE.NOERROR, ttls: [Number(m[1])]};
  m = /^grande(\d{0,4})$/.exec(primeiro);
  if (m) {
    const k = m[1] === '' ? 1000 : Math.min(Math.max(Number(m[1]), 1), MAX_GRANDE);
    return {rcode: RCODE.NOERROR, ttls: new Array(k).fill(300)};
  }
  return {rcode: RCODE.NOERROR, ttls: [300]};
}

// The answer to a query: the query's identifier, opcode and RD; QR and RA set; the question
// exactly as sent; answers that point back at it. Null when the message is not a usable query.
function responderDNS(q) {
  if (q.length < 12) return null;
  const cab = Buffer.alloc(12);
  q.copy(cab, 0, 0, 2);
  cab[2] = 0x80 | (q[2] & 0x79);
  if (q.readUInt16BE(4) === 0) {
    cab[3] = 0x80 | RCODE.FORMERR;
    return cab;
  }
  const p = lerPergunta(q);
  if (!p) return null;
  cab.writeUInt16BE(1, 4);
  const opcode = (q[2] >> 3) & 0x0f;
  let {rcode, ttls} = opcode === 0 ? consultarZona(p.rotulos) : {rcode: RCODE.NOTIMP, ttls: []};
  if (p.tipo !== TIPO.A && p.tipo !== TIPO.AAAA) ttls = [];
  cab[3] = 0x80 | rcode;
  const partes = [cab, q.subarray(12, p.fim)];
  ttls.forEach((ttl, k) => {
    const dados = p.tipo === TIPO.A ? Buffer.from(enderecoA(k)) : enderecoAAAA(k);
    const rr = Buffer.alloc(12);
    rr.writeUInt16BE(0xc00c, 0);  // the name: a pointer to the question's
    rr.writeUInt16BE(p.tipo, 2);
    rr.writeUInt16BE(p.classe, 4);
    rr.writeUInt32BE(ttl, 6);
    rr.writeUInt16BE(dados.length, 10);
    partes.push(rr, dados);
  });
  cab.writeUInt16BE(ttls.length, 6);
  return Buffer.concat(partes);
}

// ---- Faults and scripted answers -------------------------------------------------------------

const CAMPOS_FALHA = ['status', 'corpo', 'tamanho', 'atrasoMs', 'derrubar', 'gzip', 'vezes'];
const CAMPOS_ROTEIRO = [
  'caminho', 'status', 'motivo', 'cabecalhos', 'corpo', 'corpoBase64', 'atrasoMs',
  'atrasoCorpoMs', 'gzip', 'derrubar',
];

function checarCampos(obj, permitidos) {
  if (obj === null || typeof obj !== 'object' || Array.isArray(obj)) {
    throw new Error('esperava um objeto JSON');
  }
  for (const k of Object.keys(obj)) {
    if (!permitidos.includes(k)) throw new Error(`campo desconhecido: ${k}`);
  }
}

function inteiro(v, nome, min, max) {
  if (!Number.isInteger(v) || v < min || v > max) {
    throw new Error(`${nome} deve ser um inteiro de ${min} a ${max}`);
  }
  return v;
}

function booleano(v, nome) {
  if (typeof v !== 'boolean') throw new Error(`${nome} deve ser true ou false`);
  return v;
}

function validarFalha(f) {
  checarCampos(f, CAMPOS_FALHA);
  const r = {status: 200, corpo: 'normal', tamanho: 70000, atrasoMs: 0, derrubar: false,
             gzip: false, vezes: 0};
  if ('status' in f) r.status = inteiro(f.status, 'status', 200, 599);
  if ('corpo' in f) {
    if (!['normal', 'curto', 'enorme'].includes(f.corpo)) {
      throw new Error('corpo deve ser "normal", "curto" ou "enorme"');
    }
    r.corpo = f.corpo;
  }
  if ('tamanho' in f) r.tamanho = inteiro(f.tamanho, 'tamanho', 1, 16 << 20);
  if ('atrasoMs' in f) r.atrasoMs = inteiro(f.atrasoMs, 'atrasoMs', 0, 600000);
  if ('derrubar' in f) r.derrubar = booleano(f.derrubar, 'derrubar');
  if ('gzip' in f) r.gzip = booleano(f.gzip, 'gzip');
  if ('vezes' in f) r.vezes = inteiro(f.vezes, 'vezes', 0, 1e9);
  return r;
}

function validarRoteiro(e) {
  checarCampos(e, CAMPOS_ROTEIRO);
  if (typeof e.caminho !== 'string' || !e.caminho.startsWith('/')) {
    throw new Error('caminho deve ser um texto que começa com "/"');
  }
  if ('corpo' in e && 'corpoBase64' in e) throw new Error('use corpo ou corpoBase64, não os dois');
  const r = {
    status: 'status' in e ? inteiro(e.status, 'status', 200, 599) : 200,
    motivo: '',
    cabecalhos: [],
    corpo: Buffer.alloc(0),
    atrasoMs: 'atrasoMs' in e ? inteiro(e.atrasoMs, 'atrasoMs', 0, 600000) : 0,
    atrasoCorpoMs: 'atrasoCorpoMs' in e ? inteiro(e.atrasoCorpoMs, 'atrasoCorpoMs', 0, 600000) : 0,
    gzip: 'gzip' in e ? booleano(e.gzip, 'gzip') : false,
    derrubar: 'derrubar' in e ? booleano(e.derrubar, 'derrubar') : false,
  };
  if ('motivo' in e) {
    if (typeof e.motivo !== 'string') throw new Error('motivo deve ser um texto');
    r.motivo = e.motivo;
  }
  if ('corpo' in e) {
    if (typeof e.corpo !== 'string') throw new Error('corpo deve ser um texto');
    r.corpo = Buffer.from(e.corpo, 'utf8');
  }
  if ('corpoBase64' in e) {
    if (typeof e.corpoBase64 !== 'string') throw new Error('corpoBase64 deve ser um texto');
    r.corpo = Buffer.from(e.corpoBase64, 'base64');
  }
  if ('cabecalhos' in e) {
    // Either an object {nome: valor} or a list of [nome, valor] pairs (repeated names allowed).
    const c = e.cabecalhos;
    const pares = Array.isArray(c) ? c : c !== null && typeof c === 'object' ? Object.entries(c) : null;
    if (!pares) throw new Error('cabecalhos deve ser um objeto ou uma lista de pares');
    for (const par of pares) {
      if (!Array.isArray(par) || par.length !== 2 || typeof par[0] !== 'string' ||
          typeof par[1] !== 'string' || par[0] === '') {
        throw new Error('cada cabeçalho é um par [nome, valor] de textos');
      }
      r.cabecalhos.push([par[0].toLowerCase(), par[1]]);
    }
  }
  return {caminho: e.caminho, resposta: r};
}

// Leftmost labels that switch a fault on for one query, whatever the global switch says.
function falhaDoRotulo(rotulo) {
  if (rotulo === 'curto') return {corpo: 'curto'};
  if (rotulo === 'enorme') return {corpo: 'enorme'};
  if (rotulo === 'derrubar') return {derrubar: true};
  if (rotulo === 'gzip') return {gzip: true};
  if (rotulo === 'lento') return {atrasoMs: 9000};
  let m = /^lento(\d{1,6})$/.exec(rotulo);
  if (m) return {atrasoMs: Number(m[1])};
  m = /^status([2-5]\d\d)$/.exec(rotulo);
  if (m) return {status: Number(m[1])};
  return {};
}

// ---- The service's state ---------------------------------------------------------------------

const estado = {
  pedidos: [],
  seqPedido: 0,
  roteiros: new Map(),  // path -> queue of answers
  falhaDoH: null,       // the global DoH fault, or null
  contadores: null,
  conexoesAbertas: new Set(),
  seqConexao: 0,
};

function zerarContadores() {
  estado.contadores = {tcp: 0, conexoes: 0, h2: 0, http1: 0, falhasTLS: 0, pedidos: 0};
}
zerarContadores();

const RESPOSTAS_PADRAO = {
  '/agent/vincular': {
    status: 200,
    cabecalhos: [['content-type', 'application/json']],
    corpo: JSON.stringify(
        {token: 'tok-standin', dnsId: 'dns-standin', dohUrl: '', dono: 'Dona do Teste'}),
  },
  '/agent/heartbeat': {status: 200, cabecalhos: [['content-type', 'application/json']], corpo: '{}'},
  '/agent/desinstalar': {status: 204, cabecalhos: [], corpo: ''},
};

// ---- HTTPS side ------------------------------------------------------------------------------

// HTTP/2 forbids connection-specific header fields; a script that names one for an HTTP/1.1
// client must not make the HTTP/2 answer fail.
const SO_HTTP1 = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding',
                          'upgrade']);

function fechado(req) {
  return req.stream ? req.stream.destroyed || req.stream.closed : req.socket.destroyed;
}

function derrubar(req) {
  if (req.stream) {
    req.stream.session.destroy();
  } else {
    req.socket.destroy();
  }
}

function enviar(req, res, r) {
  const agir = () => {
    if (fechado(req)) return;
    if (r.derrubar) return derrubar(req);
    let corpo = Buffer.isBuffer(r.corpo) ? r.corpo : Buffer.from(r.corpo, 'utf8');
    const cab = {};
    const h2 = Boolean(req.stream);
    for (const [nome, valor] of r.cabecalhos) {
      if (h2 && SO_HTTP1.has(nome)) continue;
      if (nome in cab) {
        cab[nome] = [].concat(cab[nome], valor);
      } else {
        cab[nome] = valor;
      }
    }
    if (r.gzip) {
      corpo = zlib.gzipSync(corpo);
      cab['content-encoding'] = 'gzip';
    }
    const semCorpo = r.status === 204 || r.status === 304;
    if (semCorpo) {
      corpo = Buffer.alloc(0);
    } else if (!('content-length' in cab)) {
      cab['content-length'] = String(corpo.length);
    }
    if (r.motivo && !h2) {
      res.writeHead(r.status, r.motivo, cab);
    } else {
      res.writeHead(r.status, cab);
    }
    if (r.atrasoCorpoMs > 0 && corpo.length > 0) {
      res.flushHeaders();
      setTimeout(() => {
        if (!fechado(req)) res.end(corpo);
      }, r.atrasoCorpoMs);
    } else {
      res.end(corpo);
    }
  };
  if (r.atrasoMs > 0) {
    setTimeout(agir, r.atrasoMs);
  } else {
    agir();
  }
}

function respostaSimples(status, texto) {
  return {status, cabecalhos: [['content-type', 'text/plain; charset=utf-8']], corpo: texto};
}

function tratarDoH(req, res, corpo) {
  let q;
  if (req.method === 'POST') {
    const tipo = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
    if (tipo !== 'application/dns-message') {
      return enviar(req, res, respostaSimples(415, 'esperava application/dns-message\n'));
    }
    q = corpo;
  } else if (req.method === 'GET') {
    const dns = new URL(req.url, 'https://x').searchParams.get('dns');
    if (dns === null) return enviar(req, res, respostaSimples(400, 'falta o parâmetro dns\n'));
    q = Buffer.from(dns, 'base64url');
  } else {
    return enviar(req, res, respostaSimples(405, 'método não permitido\n'));
  }

  let falha = {status: 200, corpo: 'normal', tamanho: 70000, atrasoMs: 0, derrubar: false,
               gzip: false};
  if (estado.falhaDoH) {
    falha = {...estado.falhaDoH};
    if (estado.falhaDoH.vezes > 0 && --estado.falhaDoH.vezes === 0) estado.falhaDoH = null;
  }
  const p = q.length >= 12 ? lerPergunta(q) : null;
  if (p && p.rotulos.length > 0) Object.assign(falha, falhaDoRotulo(p.rotulos[0]));

  const base = {status: falha.status, cabecalhos: [], corpo: Buffer.alloc(0),
                atrasoMs: falha.atrasoMs, derrubar: falha.derrubar, gzip: falha.gzip};
  if (falha.status !== 200) {
    return enviar(req, res, {...base, cabecalhos: [['content-type', 'text/plain; charset=utf-8']],
                             corpo: 'falha simulada\n', gzip: false});
  }
  let resposta = responderDNS(q);
  if (!resposta) return enviar(req, res, respostaSimples(400, 'mensagem DNS inválida\n'));
  if (falha.corpo === 'curto') {
    resposta = resposta.subarray(0, 11);
  } else if (falha.corpo === 'enorme' && falha.tamanho > resposta.length) {
    resposta = Buffer.concat([resposta, Buffer.alloc(falha.tamanho - resposta.length)]);
  }
  enviar(req, res, {...base, cabecalhos: [['content-type', 'application/dns-message']],
                    corpo: resposta});
}

function tratarPedido(req, res, corpo) {
  const caminho = req.url.split('?')[0];
  const fila = estado.roteiros.get(caminho);
  if (fila && fila.length > 0) {
    const r = fila.shift();
    if (fila.length === 0) estado.roteiros.delete(caminho);
    return enviar(req, res, r);
  }
  if (caminho === '/dns-query') return tratarDoH(req, res, corpo);
  const padrao = RESPOSTAS_PADRAO[caminho];
  if (!padrao) return enviar(req, res, respostaSimples(404, 'não encontrado\n'));
  if (req.method !== 'POST') return enviar(req, res, respostaSimples(405, 'método não permitido\n'));
  enviar(req, res, padrao);
}

function aoPedidoHTTPS(op, req, res) {
  const tls = req.stream ? req.stream.session.socket : req.socket;
  const reg = {
    n: ++estado.seqPedido,
    metodo: req.method,
    caminho: req.url.split('?')[0],
    url: req.url,
    versao: req.httpVersion === '2.0' ? '2' : req.httpVersion,
    sni: tls.servername || '',
    autoridade: req.headers[':authority'] || req.headers.host || '',
    conexao: tls.idConexao || 0,
    cabecalhos: [],
    corpo: '',
  };
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) {
    const nome = req.rawHeaders[i].toLowerCase();
    if (!nome.startsWith(':')) reg.cabecalhos.push([nome, req.rawHeaders[i + 1]]);
  }
  if (op.gravar) estado.pedidos.push(reg);
  estado.contadores.pedidos++;
  if (op.verboso) {
    process.stderr.write(`standin: #${reg.n} ${reg.metodo} ${reg.url} HTTP/${reg.versao} ` +
                         `sni=${reg.sni} conexao=${reg.conexao}\n`);
  }
  const partes = [];
  const guardarCorpo = () => (reg.corpo = Buffer.concat(partes).toString('base64'));
  req.on('data', (d) => partes.push(d));
  // A client that gives up halfway still leaves what it sent in the record.
  req.on('close', guardarCorpo);
  req.on('error', () => {});
  res.on('error', () => {});
  req.on('end', () => {
    guardarCorpo();
    try {
      tratarPedido(req, res, Buffer.concat(partes));
    } catch (e) {
      process.stderr.write(`standin: erro ao responder ${reg.url}: ${e.stack}\n`);
      if (!res.headersSent) enviar(req, res, respostaSimples(500, 'erro interno do standin\n'));
    }
  });
}

function criarServidorHTTPS(op) {
  const servidor = http2.createSecureServer({
    cert: fs.readFileSync(op.cert),
    key: fs.readFileSync(op.chave),
    allowHTTP1: true,
  });
  servidor.on('connection', () => estado.contadores.tcp++);
  servidor.on('tlsClientError', () => estado.contadores.falhasTLS++);
  servidor.on('secureConnection', (s) => {
    s.idConexao = ++estado.seqConexao;
    estado.contadores.conexoes++;
    if (s.alpnProtocol === 'h2') {
      estado.contadores.h2++;
    } else {
      estado.contadores.http1++;
    }
    estado.conexoesAbertas.add(s);
    s.on('close', () => estado.conexoesAbertas.delete(s));
    s.on('error', () => {});
  });
  servidor.on('sessionError', () => {});
  servidor.on('request', (req, res) => aoPedidoHTTPS(op, req, res));
  return servidor;
}

// ---- Control port ----------------------------------------------------------------------------

function json(res, status, valor) {
  const corpo = valor === undefined ? '' : JSON.stringify(valor) + '\n';
  res.writeHead(status, {'content-type': 'application/json; charset=utf-8',
                         'content-length': Buffer.byteLength(corpo), 'connection': 'close'});
  res.end(corpo);
}

function lerCorpoJSON(texto) {
  try {
    return JSON.parse(texto);
  } catch (e) {
    throw new Error(`JSON inválido: ${e.message}`);
  }
}

function tratarControle(req, res, texto) {
  const url = new URL(req.url, 'http://controle');
  const rota = `${req.method} ${url.pathname}`;
  switch (rota) {
    case 'GET /pedidos': {
      const prefixo = url.searchParams.get('prefixo') || '';
      return json(res, 200, estado.pedidos.filter((p) => p.caminho.startsWith(prefixo)));
    }
    case 'DELETE /pedidos':
      estado.pedidos = [];
      return json(res, 204);
    case 'GET /contadores':
      return json(res, 200, {...estado.contadores, abertas: estado.conexoesAbertas.size});
    case 'DELETE /contadores':
      zerarContadores();
      return json(res, 204);
    case 'POST /roteiro': {
      const v = lerCorpoJSON(texto);
      const entradas = (Array.isArray(v) ? v : [v]).map(validarRoteiro);
      for (const {caminho, resposta} of entradas) {
        if (!estado.roteiros.has(caminho)) estado.roteiros.set(caminho, []);
        estado.roteiros.get(caminho).push(resposta);
      }
      return json(res, 204);
    }
    case 'GET /roteiro': {
      const pendentes = {};
      for (const [caminho, fila] of estado.roteiros) pendentes[caminho] = fila.length;
      return json(res, 200, pendentes);
    }
    case 'DELETE /roteiro':
      estado.roteiros.clear();
      return json(res, 204);
    case 'PUT /doh':
      estado.falhaDoH = validarFalha(lerCorpoJSON(texto));
      return json(res, 204);
    case 'GET /doh':
      return json(res, 200, estado.falhaDoH);
    case 'DELETE /doh':
      estado.falhaDoH = null;
      return json(res, 204);
    case 'POST /conexoes/fechar':
      for (const s of estado.conexoesAbertas) s.destroy();
      return json(res, 204);
    case 'POST /reiniciar':
      estado.pedidos = [];
      estado.roteiros.clear();
      estado.falhaDoH = null;
      zerarContadores();
      return json(res, 204);
    default:
      return json(res, 404, {erro: `rota desconhecida: ${rota}`});
  }
}

function criarServidorControle() {
  return http.createServer((req, res) => {
    const partes = [];
    req.on('data', (d) => partes.push(d));
    req.on('end', () => {
      try {
        tratarControle(req, res, Buffer.concat(partes).toString('utf8'));
      } catch (e) {
        json(res, 400, {erro: e.message});
      }
    });
  });
}

// ---- Start -----------------------------------------------------------------------------------

function escutar(servidor, porta, endereco) {
  return new Promise((resolve, reject) => {
    servidor.once('error', reject);
    servidor.listen(porta, endereco, () => {
      servidor.removeListener('error', reject);
      resolve(servidor.address().port);
    });
  });
}

async function principal() {
  const op = lerOpcoes(process.argv.slice(2));
  for (const sinal of ['SIGTERM', 'SIGINT']) process.on(sinal, () => process.exit(0));
  if (op.vigiar) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.on('error', () => process.exit(0));
    process.stdin.resume();
  }
  let https;
  let controle;
  try {
    https = await escutar(criarServidorHTTPS(op), op.porta, op.endereco);
    controle = await escutar(criarServidorControle(), op.controle, '127.0.0.1');
  } catch (e) {
    process.stderr.write(`standin: ${e.message}\n`);
    process.exit(1);
  }
  const linha = JSON.stringify({https, controle}) + '\n';
  if (op.pronto) {
    fs.writeFileSync(op.pronto + '.tmp', linha);
    fs.renameSync(op.pronto + '.tmp', op.pronto);
  }
  process.stdout.write(linha);
}

// A fault in one exchange must not take the stand-in down for every test that follows.
process.on('uncaughtException', (e) => process.stderr.write(`standin: ${e.stack}\n`));

principal();
