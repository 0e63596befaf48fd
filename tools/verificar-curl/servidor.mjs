// Local HTTPS server for verificar.sh. It offers HTTP/2 through ALPN and takes HTTP/1.1 from a
// client that does not, so a client without ALPN shows up as "http: 1.1" rather than as a reset.
// Serves a file as it is and gzip-encoded; prints its port once it listens.
//
//   node servidor.mjs KEY CERT FILE
import {readFileSync} from 'node:fs';
import {createSecureServer} from 'node:http2';
import {gzipSync} from 'node:zlib';

const [chave, certificado, arquivo] = process.argv.slice(2);
const conteudo = readFileSync(arquivo);
const comprimido = gzipSync(conteudo);

const servidor = createSecureServer(
    {key: readFileSync(chave), cert: readFileSync(certificado), allowHTTP1: true},
    (pedido, resposta) => {
      const aceitaGzip = /\bgzip\b/.test(pedido.headers['accept-encoding'] ?? '');
      if (pedido.url === '/arquivo.txt') {
        resposta.writeHead(200, {'content-type': 'text/plain'});
        resposta.end(conteudo);
      } else if (pedido.url === '/gzip' && aceitaGzip) {
        resposta.writeHead(200, {'content-type': 'text/plain', 'content-encoding': 'gzip'});
        resposta.end(comprimido);
      } else {
        resposta.writeHead(pedido.url === '/gzip' ? 406 : 404);
        resposta.end();
      }
    });
servidor.listen(0, '127.0.0.1', () => console.log(servidor.address().port));
