// The control hook of the browser tests for the real agent (tessora.exe under Wine, or natively)
// whose online service is the stand-in (tools/standin/standin.js): the answers of the agent API
// are queued on the stand-in's control port, and the agent passes its "erro" through unchanged.
// See README.md. tests/wine/teste_navegador.sh uses it.
//
// Environment:
//   TESSORA_STANDIN      the stand-in's control port, HOST:PORT (required)
//   VINCULO_TOKEN, VINCULO_DOH, VINCULO_DONO
//                        what the accepted link gives the agent (token, DoH URL, account holder);
//                        defaults below, so a suite that checks them sets them
//   DESINSTALAR_ACEITA   "1" offers desinstalarAceita: the next uninstall really removes the agent
//   SINAL_DESINSTALAR    a folder: before an accepted uninstall the hook writes "aceitar" there
//                        and waits (up to 60 s) for "pronto", so that the suite can start watching
//                        the service first
//
// Left out, because a real agent cannot do them: estado (the status is the agent's own: the
// redraw and empty-value scenarios are skipped) and pedidos (the browser counts the requests).
// reiniciar cannot unlink a linked agent: the suite starts the agent with an empty state, and the
// uninstall scenario wants it linked.

import fs from "node:fs";
import path from "node:path";

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

export async function criarControle() {
  const endereco = process.env.TESSORA_STANDIN;
  if (!endereco) throw new Error("TESSORA_STANDIN is not set (the stand-in's control port, HOST:PORT)");
  const vinculo = {
    token: process.env.VINCULO_TOKEN || "tok-navegador",
    dnsId: "dns-navegador",
    dohUrl: process.env.VINCULO_DOH || "",
    dono: process.env.VINCULO_DONO || "Dona do Teste",
  };

  async function chamar(metodo, rota, corpo) {
    const r = await fetch(`http://${endereco}${rota}`, {
      method: metodo,
      headers: corpo === undefined ? {} : { "Content-Type": "application/json" },
      body: corpo === undefined ? undefined : JSON.stringify(corpo),
    });
    if (!r.ok) throw new Error(`stand-in: ${metodo} ${rota}: status ${r.status} ${await r.text()}`);
  }
  const json = { "content-type": "application/json" };
  const roteiro = (r) => chamar("POST", "/roteiro", r);
  const recusa = (caminho, status, mensagem, atrasoMs) =>
    roteiro({ caminho, status, atrasoMs, cabecalhos: json, corpo: JSON.stringify({ erro: mensagem }) });

  const controle = {
    nome: "tessora.exe + stand-in",

    // Nothing left queued from an earlier scenario; the link state stays as it is.
    reiniciar: () => chamar("DELETE", "/roteiro"),

    // The agent lets a 6-digit code through to the agent API, which refuses it.
    async vincularRecusa(mensagem, atrasoMs = 0) {
      await recusa("/agent/vincular", 400, mensagem, atrasoMs);
      return { codigo: "654321" };
    },

    async vincularAceita() {
      await roteiro({ caminho: "/agent/vincular", cabecalhos: json, corpo: JSON.stringify(vinculo) });
      return { codigo: "123456", dono: vinculo.dono };
    },

    // A wrong PIN: the online service answers 403 with its message.
    async desinstalarRecusa(mensagem, atrasoMs = 0) {
      await recusa("/agent/desinstalar", 403, mensagem, atrasoMs);
      return { pin: "0000" };
    },
  };

  if (process.env.DESINSTALAR_ACEITA === "1") {
    controle.desinstalarAceita = async () => {
      // After a refused PIN the agent answers the next attempt within 1 s itself ("PIN errado
      // várias vezes…"), without asking the server: the accepted one comes after that wait.
      await esperar(1100);
      await roteiro({ caminho: "/agent/desinstalar", status: 204 });
      const sinal = process.env.SINAL_DESINSTALAR;
      if (sinal) {
        fs.writeFileSync(path.join(sinal, "aceitar"), "");
        const fim = Date.now() + 60000;
        while (!fs.existsSync(path.join(sinal, "pronto"))) {
          if (Date.now() > fim) throw new Error(`no "pronto" in ${sinal} within 60 s`);
          await esperar(50);
        }
      }
      return { pin: "1234" };
    };
  }
  return controle;
}
