// A stand-in for the agent's local panel, for the pages' browser tests: serves the two pages and
// the font like the agent does and answers its JSON interface from a state that the test scripts
// through a control route. Node's built-in modules only.
//
//   node servidor-falso.mjs --paginas DIR --fonte FILE.ttf [--porta N]
//
// Listens on 127.0.0.1 (port 0 = any free one) and prints one line, {"porta":N}, when ready.
// Control (plain HTTP on the same port, under /__teste/; the pages never call it):
//   POST /__teste/roteiro   JSON merged into the script (below); answers the whole script
//   POST /__teste/reiniciar back to the start script, request counts zeroed
//   GET  /__teste/pedidos   {"<path>": count, ...} of every request since the last restart
//
// The script: {"status": {...status map...}, "nomeSugerido": "...",
//   "vincular": {"erro": "..." | null, "dono": "...", "atrasoMs": N},
//   "desinstalar": {"erro": "..." | null, "atrasoMs": N}, "atrasoStatusMs": N}
// A link with "erro" null is accepted: the status becomes linked, with the name sent (or the
// suggested one when it is blank) and the script's "dono".

import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { parseArgs } from "node:util";

const { values: opcoes } = parseArgs({
  options: {
    paginas: { type: "string" },
    fonte: { type: "string" },
    porta: { type: "string", default: "0" },
  },
});
if (!opcoes.paginas || !opcoes.fonte) {
  process.stderr.write("uso: servidor-falso.mjs --paginas DIR --fonte FILE.ttf [--porta N]\n");
  process.exit(2);
}

const painel = fs.readFileSync(path.join(opcoes.paginas, "painel.html"));
const desinstalar = fs.readFileSync(path.join(opcoes.paginas, "desinstalar.html"));
const fonte = fs.readFileSync(opcoes.fonte);

function roteiroInicial() {
  return {
    status: {
      vinculado: false,
      protegido: false,
      modo: "local",
      nome: "",
      dono: "",
      versao: "1.0.0",
    },
    nomeSugerido: "Computador teste",
    vincular: { erro: null, dono: "Dona do Teste", atrasoMs: 0 },
    desinstalar: { erro: null, atrasoMs: 0 },
    atrasoStatusMs: 0,
  };
}

let roteiro = roteiroInicial();
let pedidos = {};

function mesclar(alvo, parte) {
  for (const [k, v] of Object.entries(parte)) {
    if (v && typeof v === "object" && !Array.isArray(v) && alvo[k] && typeof alvo[k] === "object") {
      mesclar(alvo[k], v);
    } else {
      alvo[k] = v;
    }
  }
}

// Compact JSON with members in ascending key order and "<", ">", "&", U+2028 and U+2029
// escaped, as the agent writes it.
function jsonAgente(v) {
  const ordenar = (x) =>
    x && typeof x === "object" && !Array.isArray(x)
      ? Object.fromEntries(
          Object.keys(x)
            .sort()
            .map((k) => [k, ordenar(x[k])]),
        )
      : x;
  return JSON.stringify(ordenar(v))
    .replace(/</g, "\\u003c")
    .replace(/>/g, "\\u003e")
    .replace(/&/g, "\\u0026")
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");
}

function responderJSON(res, status, valor) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(jsonAgente(valor) + "\n");
}

function pagina(res, corpo) {
  res.writeHead(200, {
    "Content-Type": "text/html; charset=utf-8",
    "Cache-Control": "no-store",
    "X-Frame-Options": "DENY",
  });
  res.end(corpo);
}

function naoAchado(res) {
  res.writeHead(404, {
    "Content-Type": "text/plain; charset=utf-8",
    "X-Content-Type-Options": "nosniff",
  });
  res.end("404 page not found\n");
}

// POST, a JSON content type, a loopback peer, and no Origin or the panel's own.
function pedidoLocal(req, porta) {
  const origem = req.headers.origin || "";
  return (
    req.method === "POST" &&
    (req.headers["content-type"] || "").startsWith("application/json") &&
    ["127.0.0.1", "::1", "::ffff:127.0.0.1"].includes(req.socket.remoteAddress) &&
    (origem === "" ||
      origem === `http://127.0.0.1:${porta}` ||
      origem === `http://localhost:${porta}`)
  );
}

function lerCorpo(req) {
  return new Promise((resolve) => {
    const partes = [];
    let tamanho = 0;
    req.on("data", (p) => {
      tamanho += p.length;
      if (tamanho <= 4096) partes.push(p);
    });
    req.on("end", () => {
      if (tamanho > 4096) return resolve({});
      try {
        const v = JSON.parse(Buffer.concat(partes).toString("utf8"));
        resolve(v && typeof v === "object" && !Array.isArray(v) ? v : {});
      } catch {
        resolve({});
      }
    });
    req.on("error", () => resolve({}));
  });
}

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const texto = (v) => (typeof v === "string" ? v : "");

async function atender(req, res, porta) {
  const caminho = new URL(req.url, "http://x").pathname;
  if (caminho.startsWith("/__teste/")) return controle(req, res, caminho);
  pedidos[caminho] = (pedidos[caminho] || 0) + 1;

  switch (caminho) {
    case "/":
      return pagina(res, painel);
    case "/desinstalar":
      return pagina(res, desinstalar);
    case "/fonte.ttf":
      res.writeHead(200, { "Content-Type": "font/ttf", "Cache-Control": "max-age=86400" });
      return res.end(fonte);
    case "/api/status":
      await esperar(roteiro.atrasoStatusMs);
      return responderJSON(res, 200, { ...roteiro.status, nomeSugerido: roteiro.nomeSugerido });
    case "/api/vincular": {
      if (!pedidoLocal(req, porta)) return responderJSON(res, 403, { erro: "Pedido recusado." });
      const corpo = await lerCorpo(req);
      const r = roteiro.vincular;
      await esperar(r.atrasoMs);
      if (r.erro !== null) return responderJSON(res, 400, { erro: r.erro });
      const nome = texto(corpo.nome).trim();
      mesclar(roteiro.status, {
        vinculado: true,
        nome: nome || roteiro.nomeSugerido,
        dono: r.dono,
      });
      return responderJSON(res, 200, { ok: true });
    }
    case "/api/desinstalar": {
      if (!pedidoLocal(req, porta)) return responderJSON(res, 403, { erro: "Pedido recusado." });
      await lerCorpo(req);
      const r = roteiro.desinstalar;
      await esperar(r.atrasoMs);
      if (r.erro !== null) return responderJSON(res, 400, { erro: r.erro });
      return responderJSON(res, 200, { ok: true });
    }
    default:
      return naoAchado(res);
  }
}

async function controle(req, res, caminho) {
  if (req.method === "POST" && caminho === "/__teste/roteiro") {
    const partes = [];
    for await (const p of req) partes.push(p);
    let parte;
    try {
      parte = JSON.parse(Buffer.concat(partes).toString("utf8"));
    } catch (e) {
      return responderJSON(res, 400, { erro: e.message });
    }
    mesclar(roteiro, parte);
    return responderJSON(res, 200, roteiro);
  }
  if (req.method === "POST" && caminho === "/__teste/reiniciar") {
    roteiro = roteiroInicial();
    pedidos = {};
    return responderJSON(res, 200, roteiro);
  }
  if (req.method === "GET" && caminho === "/__teste/pedidos") return responderJSON(res, 200, pedidos);
  return naoAchado(res);
}

const servidor = http.createServer((req, res) => {
  atender(req, res, servidor.address().port).catch((e) => {
    process.stderr.write(`servidor-falso: ${e.stack}\n`);
    if (!res.headersSent) res.writeHead(500);
    res.end();
  });
});
servidor.headersTimeout = 5000;
servidor.listen(Number(opcoes.porta), "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ porta: servidor.address().port }) + "\n");
});
for (const sinal of ["SIGTERM", "SIGINT"]) process.on(sinal, () => process.exit(0));
