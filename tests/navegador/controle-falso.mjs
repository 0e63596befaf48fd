// The control hook of the browser tests for servidor-falso.mjs: scripts its answers through its
// /__teste/ routes. paginas.mjs loads a module like this one by the CONTROLE variable; another
// target (the agent itself) brings a module with the same members. Members marked optional may be
// left out: the scenarios that need them are then skipped.

export async function criarControle(base) {
  async function chamar(metodo, rota, corpo) {
    const r = await fetch(new URL(rota, base), {
      method: metodo,
      headers: corpo === undefined ? {} : { "Content-Type": "application/json" },
      body: corpo === undefined ? undefined : JSON.stringify(corpo),
    });
    if (!r.ok) throw new Error(`${metodo} ${rota}: status ${r.status}`);
    return r.json();
  }

  return {
    nome: "servidor falso",

    // Back to an unlinked computer with default answers.
    reiniciar: () => chamar("POST", "/__teste/reiniciar"),

    // The next link attempt is refused with this text, after atrasoMs. Gives the code to type.
    async vincularRecusa(mensagem, atrasoMs = 0) {
      await chamar("POST", "/__teste/roteiro", { vincular: { erro: mensagem, atrasoMs } });
      return { codigo: "654321" };
    },

    // The next link attempt is accepted. Gives the code to type and the owner's name that the
    // status then shows.
    async vincularAceita(atrasoMs = 0) {
      const r = await chamar("POST", "/__teste/roteiro", { vincular: { erro: null, atrasoMs } });
      return { codigo: "123456", dono: r.vincular.dono };
    },

    // The next uninstall attempt is refused with this text. Gives the PIN to type.
    async desinstalarRecusa(mensagem, atrasoMs = 0) {
      await chamar("POST", "/__teste/roteiro", { desinstalar: { erro: mensagem, atrasoMs } });
      return { pin: "9999" };
    },

    // Optional: the next uninstall attempt is accepted. Gives the PIN to type.
    async desinstalarAceita() {
      await chamar("POST", "/__teste/roteiro", { desinstalar: { erro: null, atrasoMs: 0 } });
      return { pin: "1234" };
    },

    // Optional: sets members of the status answer ("nomeSugerido" included).
    async estado(parte) {
      const { nomeSugerido, ...status } = parte;
      const roteiro = { status };
      if (nomeSugerido !== undefined) roteiro.nomeSugerido = nomeSugerido;
      await chamar("POST", "/__teste/roteiro", roteiro);
    },

    // Optional: how many requests for this path the server has seen since reiniciar.
    async pedidos(caminho) {
      return (await chamar("GET", "/__teste/pedidos"))[caminho] || 0;
    },
  };
}
