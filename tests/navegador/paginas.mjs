// Drives the panel's two pages in headless Chromium against a panel at BASE and checks what a
// person sees and what the pages send. The target is the fake panel (servidor-falso.mjs) or the
// agent itself; the only other difference is the control hook that makes the server refuse or
// accept (CONTROLE, a module like controle-falso.mjs). See README.md.
//
// Environment:
//   BASE        the panel's origin, e.g. http://127.0.0.1:48653 (required)
//   CONTROLE    the control hook module (default ./controle-falso.mjs)
//   ARTEFATOS   folder for the screenshots (default <repo>/build/artefatos/paginas)
//   CHROMIUM    the browser (default /usr/bin/chromium)
//   CENARIOS    a regular expression: only the scenarios whose name it matches run (default all),
//               so a suite can check things of its own between two runs against one agent
// Prints one line per check and closes with "N passed, N failed"; exit status 1 on any failure.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const aqui = path.dirname(fileURLToPath(import.meta.url));
const raiz = path.resolve(aqui, "..", "..");
const BASE = (process.env.BASE || "").replace(/\/+$/, "");
if (!BASE) {
  console.error("BASE is not set (the panel's origin, e.g. http://127.0.0.1:48653)");
  process.exit(2);
}
const ARTEFATOS = path.resolve(process.env.ARTEFATOS || path.join(raiz, "build", "artefatos", "paginas"));
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const CENARIOS = new RegExp(process.env.CENARIOS || "");
const modControle = path.resolve(aqui, process.env.CONTROLE || "./controle-falso.mjs");
const { criarControle } = await import(pathToFileURL(modControle).href);

const TAMANHOS = [
  [1280, 800],
  [390, 844],
];
// The panel's timer is 15 s; a redraw must come within one period plus the request.
const PERIODO = 15000;
const FOLGA = 2500;

// Texts a person reads, exactly.
const T = {
  carregando: "Carregando…",
  tituloVinculo: "Proteja este computador",
  textoVinculo:
    "O bloqueio já está ativo. Falta ligar este computador à sua conta, para o seu cônjuge ser avisado se a proteção cair.",
  passos: [
    "No celular, abra o Tessora.",
    "Vá em Perfil → Proteger um computador.",
    "Digite aqui o código de 6 números que aparecer.",
  ],
  passoNegrito: "Perfil → Proteger um computador",
  rotuloCodigo: "Código do celular",
  rotuloNome: "Nome deste computador",
  vincular: "Vincular computador",
  vinculando: "Vinculando…",
  naoDeu: "Não deu certo.",
  tituloBom: "Este computador está protegido",
  tituloMal: "Atenção à proteção",
  linhaBom: "Protegido",
  linhaMal: "Verificando a conexão…",
  textoStatus:
    "O conteúdo adulto fica bloqueado em todos os navegadores e apps. Se a proteção cair, seu cônjuge é avisado. Ninguém vê os sites que você acessa.",
  rotulosDetalhes: ["Computador", "Conta de", "Versão"],
  linkDesinstalar: "Desinstalar o Tessora",
  tituloDesinstalar: "Desinstalar o Tessora",
  textoDesinstalar:
    "Para tirar a proteção deste computador, é preciso o PIN do seu cônjuge. Seu cônjuge será avisado da desinstalação.",
  rotuloPin: "PIN do cônjuge",
  desinstalar: "Desinstalar",
  removendo: "Removendo…",
  removido: "Tessora removido",
  textoRemovido:
    "A proteção foi retirada deste computador e a internet voltou ao normal. Você pode fechar esta janela.",
  voltar: "Voltar",
  semResposta: "O Tessora não respondeu neste computador. Tente de novo em instantes.",
};

const PALETA = {
  "--petroleo": "#0D2126",
  "--petroleo2": "#15323A",
  "--salvia": "#7A9A82",
  "--salvia-claro": "#A9C3B0",
  "--papel": "#F3F5F1",
  "--tinta": "#0D2126",
  "--musgo": "#51625F",
  "--linha": "#DCE3DD",
  "--ok": "#3F7A52",
  "--alerta": "#B5523B",
};

// Values that must reach the page as text, never as markup.
const NOME_SUGERIDO = 'PC <b>da sala</b> "Ana" & <i>';
const NOME_DIGITADO = 'Note <b>do</b> "Beto"';
const ERRO_MARCADO = 'Código <b>inválido</b> & "expirado". Peça outro.';
const ERRO_PIN = 'PIN <b>incorreto</b> & "bloqueado"? Tente de novo.';

// ---- checks and their count ---------------------------------------------------------------

let aprovados = 0;
let reprovados = 0;
let pulados = 0;

function confere(nome, real, esperado) {
  const ok = JSON.stringify(real) === JSON.stringify(esperado);
  if (ok) {
    aprovados++;
    console.log(`ok    ${nome}`);
  } else {
    reprovados++;
    console.log(`FALHA ${nome}\n        got:      ${JSON.stringify(real)}\n        expected: ${JSON.stringify(esperado)}`);
  }
  return ok;
}

const cenarios = [];
function cenario(nome, precisa, fn) {
  cenarios.push({ nome, precisa, fn });
}

// ---- the browser --------------------------------------------------------------------------

const perfil = fs.mkdtempSync(path.join(os.tmpdir(), "tessora-chromium-"));
const navegador = await puppeteer.launch({
  executablePath: CHROMIUM,
  headless: true,
  userDataDir: perfil,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
const controle = await criarControle(BASE);
fs.mkdirSync(ARTEFATOS, { recursive: true });
const capturas = [];
const pedidosForaDaOrigem = [];
const errosDePagina = [];
const naoAchados = [];

// A page that logs every request and lets a scenario hold, fail or answer chosen ones. Rules are
// tried in order; a request no rule takes goes to the server.
async function novaPagina([largura, altura] = TAMANHOS[0]) {
  const pagina = await navegador.newPage();
  await pagina.setViewport({ width: largura, height: altura });
  pagina.pedidos = [];
  pagina.regras = [];
  pagina.on("pageerror", (e) => errosDePagina.push(String(e)));
  // The browser logs every answer with an error status and every refused connection; those the
  // scenarios cause on purpose. Anything else logged as an error is a fault of the page.
  pagina.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errosDePagina.push(m.text());
  });
  pagina.on("response", (r) => {
    if (r.status() === 404) naoAchados.push(r.url());
  });
  await pagina.setRequestInterception(true);
  pagina.on("request", async (req) => {
    const url = req.url();
    if (!url.startsWith(BASE + "/") && !url.startsWith("data:")) pedidosForaDaOrigem.push(url);
    const registro = {
      url,
      caminho: url.startsWith("data:") ? "data:" : new URL(url).pathname,
      metodo: req.method(),
      corpo: req.postData(),
      tipo: req.headers()["content-type"],
    };
    pagina.pedidos.push(registro);
    const regra = pagina.regras.find((r) => r.caminho === registro.caminho);
    try {
      if (regra) await regra.acao(req);
      else await req.continue();
    } catch (e) {
      errosDePagina.push(`interception: ${e.message}`);
    }
  });
  return pagina;
}

const contar = (pagina, caminho) => pagina.pedidos.filter((p) => p.caminho === caminho).length;
const texto = (pagina, sel) => pagina.$eval(sel, (e) => e.textContent);
const textos = (pagina, sel) => pagina.$$eval(sel, (es) => es.map((e) => e.textContent));
const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

async function statusAtual() {
  return (await fetch(BASE + "/api/status", { cache: "no-store" })).json();
}

async function capturar(pagina, nome) {
  // The pointer leaves the button it clicked, so the pictures show the resting look.
  await pagina.mouse.move(0, 0);
  for (const [largura, altura] of TAMANHOS) {
    await pagina.setViewport({ width: largura, height: altura });
    await pagina.evaluate(() => document.fonts.ready.then(() => undefined));
    const arquivo = path.join(ARTEFATOS, `${nome}-${largura}x${altura}.png`);
    await pagina.screenshot({ path: arquivo, fullPage: true });
    capturas.push(arquivo);
  }
  await pagina.setViewport({ width: TAMANHOS[0][0], height: TAMANHOS[0][1] });
}

async function digitar(pagina, sel, valor) {
  await pagina.$eval(sel, (e) => {
    e.value = "";
  });
  await pagina.type(sel, valor);
}

async function estadoBotao(pagina) {
  return pagina.$eval("#go", (b) => ({ desativado: b.disabled, texto: b.textContent }));
}

// Clicks #go and reads the button while the answer is held by atrasoMs, then waits for it to
// come back enabled.
async function clicarEsperando(pagina) {
  await pagina.click("#go");
  const durante = await estadoBotao(pagina);
  await pagina.waitForFunction(() => !document.getElementById("go")?.disabled, { timeout: 10000 });
  return durante;
}

// The error line holds its text as plain text: no element was made from it.
async function linhaDeErro(pagina) {
  return pagina.$eval("#err", (e) => ({ texto: e.textContent, elementos: e.children.length }));
}

// ---- the panel page ---------------------------------------------------------------------------

cenario("panel: loading, link view, refused and accepted code", [], async () => {
  await controle.reiniciar();
  if (controle.estado) await controle.estado({ nomeSugerido: NOME_SUGERIDO });
  const sugerido = (await statusAtual()).nomeSugerido;
  const pagina = await novaPagina();

  // The first status requests get no answer: the card keeps "Carregando…" until one does.
  let falhar = true;
  pagina.regras.push({
    caminho: "/api/status",
    acao: (req) => (falhar ? req.abort("connectionrefused") : req.continue()),
  });
  await pagina.goto(BASE + "/", { waitUntil: "load" });
  await esperar(300);
  confere("a status request that fails leaves the card reading Carregando…", await texto(pagina, ".card"), T.carregando);
  falhar = false;
  const inicio = Date.now();
  await pagina.waitForSelector("#cod", { timeout: PERIODO + FOLGA });
  confere("the link view replaces it within one 15 s period", Date.now() - inicio <= PERIODO + FOLGA, true);

  confere("link view: heading", await texto(pagina, "h1"), T.tituloVinculo);
  confere("link view: paragraph", await texto(pagina, ".card > p"), T.textoVinculo);
  confere("link view: numbered steps", await textos(pagina, "ol.passos > li"), T.passos);
  confere("link view: bold step", await texto(pagina, "ol.passos b"), T.passoNegrito);
  confere(
    "link view: labels point at their inputs",
    await pagina.$$eval("label", (ls) => ls.map((l) => [l.textContent, l.htmlFor])),
    [
      [T.rotuloCodigo, "cod"],
      [T.rotuloNome, "nome"],
    ],
  );
  confere(
    "link view: code input",
    await pagina.$eval("#cod", (e) => [e.className, e.inputMode, e.maxLength, e.autocomplete, e.placeholder]),
    ["codigo", "numeric", 6, "one-time-code", "000000"],
  );
  confere("link view: the code input has the focus", await pagina.evaluate(() => document.activeElement?.id), "cod");
  confere("link view: name input holds the suggested name literally", await pagina.$eval("#nome", (e) => e.value), sugerido);
  confere("link view: error line empty", await linhaDeErro(pagina), { texto: "", elementos: 0 });
  confere("link view: button", await estadoBotao(pagina), { desativado: false, texto: T.vincular });
  await capturar(pagina, "painel-vinculo");

  await pagina.type("#cod", "1234567");
  confere("the code input takes at most 6 characters", await pagina.$eval("#cod", (e) => e.value), "123456");

  // While the link view shows, the timer asks for no status.
  const antes = contar(pagina, "/api/status");
  const antesServidor = controle.pedidos ? await controle.pedidos("/api/status") : 0;
  await esperar(PERIODO + FOLGA);
  confere("no status request from the browser while the link view shows", contar(pagina, "/api/status") - antes, 0);
  if (controle.pedidos) {
    confere("no status request reached the server meanwhile", (await controle.pedidos("/api/status")) - antesServidor, 0);
  }

  // Refused: the server's text as plain text, both inputs kept, the button back.
  const recusa = await controle.vincularRecusa(ERRO_MARCADO, 600);
  await digitar(pagina, "#cod", recusa.codigo);
  await digitar(pagina, "#nome", NOME_DIGITADO);
  const durante = await clicarEsperando(pagina);
  confere("while linking the button is disabled and reads Vinculando…", durante, { desativado: true, texto: T.vinculando });
  const post = pagina.pedidos.filter((p) => p.caminho === "/api/vincular").at(-1);
  confere(
    "the link request is a JSON POST of codigo then nome",
    [post?.metodo, post?.tipo, post?.corpo],
    ["POST", "application/json", JSON.stringify({ codigo: recusa.codigo, nome: NOME_DIGITADO })],
  );
  confere("a refused code shows the server's text as plain text", await linhaDeErro(pagina), { texto: ERRO_MARCADO, elementos: 0 });
  confere(
    "after a refusal both inputs keep what was typed",
    await pagina.evaluate(() => [document.getElementById("cod").value, document.getElementById("nome").value]),
    [recusa.codigo, NOME_DIGITADO],
  );
  confere("after a refusal the button is back", await estadoBotao(pagina), { desativado: false, texto: T.vincular });
  await capturar(pagina, "painel-vinculo-erro");

  // An answer without "erro" (not JSON at all) gives the fixed text.
  pagina.regras.push({
    caminho: "/api/vincular",
    acao: (req) => req.respond({ status: 502, contentType: "text/html", body: "<h1>Bad gateway</h1>" }),
  });
  await pagina.click("#go");
  await pagina.waitForFunction((t) => document.getElementById("err").textContent === t, { timeout: 5000 }, T.naoDeu);
  confere("an answer that is not JSON shows Não deu certo.", await linhaDeErro(pagina), { texto: T.naoDeu, elementos: 0 });
  pagina.regras.pop();

  // No answer at all (the panel went away): a message, and the button can be pressed again.
  pagina.regras.push({ caminho: "/api/vincular", acao: (req) => req.abort("connectionreset") });
  await pagina.focus("#nome");
  await pagina.keyboard.press("Enter");
  await pagina.waitForFunction((t) => document.getElementById("err").textContent === t, { timeout: 5000 }, T.semResposta);
  confere("Enter in an input presses the button; no answer at all shows its message", await linhaDeErro(pagina), {
    texto: T.semResposta,
    elementos: 0,
  });
  confere("after no answer the button is back", await estadoBotao(pagina), { desativado: false, texto: T.vincular });
  pagina.regras.pop();

  // Accepted: the page turns into the status view with the owner's name from the server.
  const aceite = await controle.vincularAceita();
  await digitar(pagina, "#cod", aceite.codigo);
  await pagina.click("#go");
  await pagina.waitForSelector(".status", { timeout: 10000 });
  const s = await statusAtual();
  const bom = s.protegido === true;
  confere("an accepted code turns the page into the status view", await pagina.$("#cod"), null);
  confere("status view: heading", await texto(pagina, "h1"), bom ? T.tituloBom : T.tituloMal);
  confere(
    "status view: details show the typed name and the owner literally",
    await pagina.$$eval("dl > *", (es) => es.map((e) => [e.tagName, e.textContent, e.children.length])),
    [
      ["DT", T.rotulosDetalhes[0], 0],
      ["DD", NOME_DIGITADO, 0],
      ["DT", T.rotulosDetalhes[1], 0],
      ["DD", aceite.dono, 0],
      ["DT", T.rotulosDetalhes[2], 0],
      ["DD", String(s.versao || ""), 0],
    ],
  );
  await capturar(pagina, "painel-status-vinculado");
  await pagina.close();
});

cenario("panel: status view, its redraw every 15 s, back to the link view", ["estado"], async () => {
  await controle.reiniciar();
  await controle.estado({ vinculado: true, protegido: true, nome: "Computador da sala", dono: "Maria Souza", versao: "1.4.2" });
  const pagina = await novaPagina();
  await pagina.goto(BASE + "/", { waitUntil: "load" });
  await pagina.waitForSelector(".status");
  confere("protected: heading", await texto(pagina, "h1"), T.tituloBom);
  confere(
    "protected: status line and dot",
    await pagina.$eval(".status", (e) => [e.textContent, e.querySelector(".ponto").className]),
    [T.linhaBom, "ponto"],
  );
  confere("status view: paragraph", await texto(pagina, ".card > p"), T.textoStatus);
  confere(
    "status view: the uninstall link",
    await pagina.$eval(".card > p:last-child a", (a) => [a.textContent, a.getAttribute("href")]),
    [T.linkDesinstalar, "/desinstalar"],
  );
  await capturar(pagina, "painel-status");

  await controle.estado({ protegido: false });
  await pagina.waitForFunction((t) => document.querySelector("h1")?.textContent === t, { timeout: PERIODO + FOLGA }, T.tituloMal);
  confere(
    "redrawn within 15 s: not protected, dot marked mal",
    await pagina.$eval(".status", (e) => [e.textContent, e.querySelector(".ponto").className]),
    [T.linhaMal, "ponto mal"],
  );
  confere("no problems listed when the status gives none", await pagina.$(".problemas"), null);
  await capturar(pagina, "painel-status-alerta");

  // The service's texts are shown as they are, one item each, never as markup.
  const ditos = ['O arquivo hosts manda <b id="x">www.exemplo.test</b> & cia', "Outro problema"];
  await controle.estado({ problemas: ditos });
  await pagina.waitForSelector(".problemas li", { timeout: PERIODO + FOLGA });
  confere("problems: one item each, under the status line, as plain text", await textos(pagina, ".problemas li"), ditos);
  confere("problems: no markup from the texts", await pagina.$("#x"), null);
  confere(
    "problems: the list follows the status line",
    await pagina.$eval(".status", (e) => e.nextElementSibling?.className),
    "problemas",
  );
  await capturar(pagina, "painel-status-problemas");
  await controle.estado({ problemas: [] });

  await controle.estado({ vinculado: false });
  await pagina.waitForSelector("#cod", { timeout: PERIODO + FOLGA });
  confere("a status that says not linked brings the link view back", await texto(pagina, "h1"), T.tituloVinculo);
  await pagina.close();
});

cenario("panel: empty values in the details list", ["estado"], async () => {
  await controle.reiniciar();
  await controle.estado({ vinculado: true, protegido: true, nome: "", dono: "", versao: "" });
  const pagina = await novaPagina();
  await pagina.goto(BASE + "/", { waitUntil: "load" });
  await pagina.waitForSelector("dl");
  confere("an empty dono shows —, an empty nome and versao nothing", await textos(pagina, "dd"), ["", "—", ""]);
  await pagina.close();
});

// ---- the uninstall page -------------------------------------------------------------------

cenario("uninstall page: form, refused PIN, accepted PIN", [], async () => {
  await controle.reiniciar();
  const pagina = await novaPagina();
  await pagina.goto(BASE + "/desinstalar", { waitUntil: "load" });
  confere("uninstall: heading", await texto(pagina, "h1"), T.tituloDesinstalar);
  confere("uninstall: paragraph", await texto(pagina, ".card > p"), T.textoDesinstalar);
  confere("uninstall: bold part", await texto(pagina, ".card > p b"), "PIN do seu cônjuge");
  confere("uninstall: label", await pagina.$eval("label", (l) => [l.textContent, l.htmlFor]), [T.rotuloPin, "pin"]);
  confere(
    "uninstall: PIN input",
    await pagina.$eval("#pin", (e) => [e.className, e.type, e.inputMode, e.maxLength, e.placeholder]),
    ["codigo", "password", "numeric", 4, "••••"],
  );
  confere(
    "uninstall: danger button",
    await pagina.$eval("#go", (b) => [b.className, b.textContent, b.disabled]),
    ["perigo", T.desinstalar, false],
  );
  confere(
    "uninstall: the way back",
    await pagina.$eval("#go + p a", (a) => [a.textContent, a.getAttribute("href")]),
    [T.voltar, "/"],
  );
  confere("uninstall: error line empty", await linhaDeErro(pagina), { texto: "", elementos: 0 });
  await capturar(pagina, "desinstalar");

  await pagina.type("#pin", "12345");
  confere("the PIN input takes at most 4 characters", await pagina.$eval("#pin", (e) => e.value), "1234");

  const recusa = await controle.desinstalarRecusa(ERRO_PIN, 600);
  await digitar(pagina, "#pin", recusa.pin);
  const durante = await clicarEsperando(pagina);
  confere("while removing the button is disabled and reads Removendo…", durante, { desativado: true, texto: T.removendo });
  const post = pagina.pedidos.filter((p) => p.caminho === "/api/desinstalar").at(-1);
  confere(
    "the uninstall request is a JSON POST of pin",
    [post?.metodo, post?.tipo, post?.corpo],
    ["POST", "application/json", JSON.stringify({ pin: recusa.pin })],
  );
  confere("a refused PIN shows the server's text as plain text", await linhaDeErro(pagina), { texto: ERRO_PIN, elementos: 0 });
  confere("after a refusal the button is back", await estadoBotao(pagina), { desativado: false, texto: T.desinstalar });
  confere("after a refusal the PIN is kept", await pagina.$eval("#pin", (e) => e.value), recusa.pin);
  await capturar(pagina, "desinstalar-erro");

  pagina.regras.push({
    caminho: "/api/desinstalar",
    acao: (req) => req.respond({ status: 500, contentType: "text/plain", body: "erro" }),
  });
  await pagina.focus("#pin");
  await pagina.keyboard.press("Enter");
  await pagina.waitForFunction((t) => document.getElementById("err").textContent === t, { timeout: 5000 }, T.naoDeu);
  confere("Enter presses the button; an answer that is not JSON shows Não deu certo.", await linhaDeErro(pagina), {
    texto: T.naoDeu,
    elementos: 0,
  });
  pagina.regras.pop();

  if (controle.desinstalarAceita) {
    const aceite = await controle.desinstalarAceita();
    await digitar(pagina, "#pin", aceite.pin);
    const resposta = pagina.waitForResponse((r) => new URL(r.url()).pathname === "/api/desinstalar", { timeout: 30000 });
    const clique = Date.now();
    await pagina.click("#go");
    await resposta;
    const respondido = Date.now();
    // The page's own clock at the moment the heading reads "Tessora removido" (epoch ms), so that
    // a suite can set it against what the agent did next.
    const exibido = await (
      await pagina.waitForFunction((t) => document.querySelector("h1")?.textContent === t && Date.now(), { timeout: 10000, polling: 10 }, T.removido)
    ).jsonValue();
    console.log(`# accepted PIN: answered in ${respondido - clique} ms; "${T.removido}" shown at ${exibido} (epoch ms)`);
    confere(
      "an accepted PIN leaves only the final message",
      await pagina.$$eval(".card > *", (es) => es.map((e) => [e.tagName, e.textContent])),
      [
        ["H1", T.removido],
        ["P", T.textoRemovido],
      ],
    );
    await capturar(pagina, "desinstalar-removido");
  } else {
    pulados++;
    console.log("skip  an accepted PIN (the control hook has no desinstalarAceita)");
  }
  await pagina.close();
});

// ---- both pages: font, palette, shared style, layout ----------------------------------------

cenario("both pages: font, palette, one style sheet, layout", [], async () => {
  await controle.reiniciar();
  const folhas = [];
  for (const rota of ["/", "/desinstalar"]) {
    const pagina = await novaPagina();
    const respostas = [];
    pagina.on("response", (r) => respostas.push(r));
    await pagina.goto(BASE + rota, { waitUntil: "networkidle0" });
    const fonte = await pagina.evaluate(async () => {
      await document.fonts.ready;
      const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Hanken Grotesk");
      return {
        faces: faces.map((f) => [f.status, f.weight, f.style, f.display]),
        pronta: ["400", "600", "700"].map((p) => document.fonts.check(`${p} 16px "Hanken Grotesk"`)),
        corpo: getComputedStyle(document.body).fontFamily.split(",")[0].replace(/"/g, ""),
      };
    });
    confere(`${rota}: the Hanken Grotesk face is loaded, weights 100 to 900, swap`, fonte.faces, [
      ["loaded", "100 900", "normal", "swap"],
    ]);
    confere(`${rota}: weights 400, 600 and 700 render in it`, fonte.pronta, [true, true, true]);
    confere(`${rota}: the page's first family`, fonte.corpo, "Hanken Grotesk");
    const rf = respostas.find((r) => new URL(r.url()).pathname === "/fonte.ttf");
    confere(`${rota}: /fonte.ttf came as font/ttf`, rf ? [rf.status(), rf.headers()["content-type"]] : null, [200, "font/ttf"]);

    const paleta = await pagina.evaluate((nomes) => {
      const raiz = getComputedStyle(document.documentElement);
      return Object.fromEntries(nomes.map((n) => [n, raiz.getPropertyValue(n).trim()]));
    }, Object.keys(PALETA));
    confere(`${rota}: palette on :root`, paleta, PALETA);

    // A few computed sizes that make the layout (at 1280 px wide).
    const medidas = await pagina.evaluate(() => {
      const px = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      const logo = document.querySelector("header svg.logo");
      return {
        cabecalho: [px("header", "backgroundColor"), px("header", "color"), px("header", "paddingTop"), px("header", "paddingLeft")],
        logo: [logo.getAttribute("role"), logo.getAttribute("aria-label"), logo.getBoundingClientRect().height, getComputedStyle(logo).color],
        cartao: [document.querySelector(".card").getBoundingClientRect().width, px(".card", "borderRadius"), px(".card", "paddingTop")],
        fundo: px("body", "backgroundColor"),
      };
    });
    confere(`${rota}: header, logo, card and background`, medidas, {
      cabecalho: ["rgb(13, 33, 38)", "rgb(122, 154, 130)", "20px", "28px"],
      logo: ["img", "Tessora", 22, "rgb(122, 154, 130)"],
      cartao: [520, "24px", "36px"],
      fundo: "rgb(243, 245, 241)",
    });
    folhas.push(await pagina.$eval("style", (s) => s.textContent));
    await pagina.close();
  }
  confere("both pages carry the same style sheet", folhas[0] === folhas[1], true);
});

// ---- run --------------------------------------------------------------------------------------

console.log(`pages at ${BASE}, control: ${controle.nome}`);
for (const c of cenarios) {
  if (!CENARIOS.test(c.nome)) continue;
  const falta = c.precisa.filter((m) => typeof controle[m] !== "function");
  if (falta.length) {
    pulados++;
    console.log(`skip  ${c.nome} (the control hook has no ${falta.join(", ")})`);
    continue;
  }
  console.log(`# ${c.nome}`);
  try {
    await c.fn();
  } catch (e) {
    reprovados++;
    console.log(`FALHA ${c.nome}: ${e.stack || e}`);
  }
}
confere("every request stayed on the panel's origin", pedidosForaDaOrigem, []);
confere("no script error in any page", errosDePagina, []);
confere("nothing the pages asked for was missing (404)", naoAchados, []);

await navegador.close();
fs.rmSync(perfil, { recursive: true, force: true });
console.log("screenshots:");
for (const c of capturas) console.log(`  ${c}`);
console.log(`paginas.mjs: ${aprovados} passed, ${reprovados} failed` + (pulados ? `, ${pulados} skipped` : ""));
process.exit(reprovados ? 1 : 0);
