#!/usr/bin/env python3
"""A stand-in for the panel's status address on 127.0.0.1:48653, for the tray's Wine suite.

Each request is answered from the file given as the first argument, read afresh every time:
  "@fechar"  the connection is closed without an answer
  "@404"     status 404 with the text "404 page not found" and a line break
  "@lento"   protected, but only after 5 seconds (past the tray's 3-second limit)
  otherwise  status 200 with the file's text as a JSON body
Each request appends "<monotonic seconds> <path>" to the second argument's file.
"""
import http.server
import socket
import sys
import time

estado, registro = sys.argv[1], sys.argv[2]


class Tratador(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(registro, "a") as r:
            r.write(f"{time.monotonic():.3f} {self.path}\n")
        with open(estado) as e:
            corpo = e.read()
        if corpo.startswith("@fechar"):
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        status, tipo = 200, "application/json"
        if corpo.startswith("@404"):
            status, tipo, corpo = 404, "text/plain; charset=utf-8", "404 page not found\n"
        elif corpo.startswith("@lento"):
            time.sleep(5)
            corpo = '{"protegido":true,"vinculado":true}\n'
        dados = corpo.encode()
        self.send_response(status)
        self.send_header("Content-Type", tipo)
        self.send_header("Content-Length", str(len(dados)))
        self.end_headers()
        self.wfile.write(dados)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", 48653), Tratador).serve_forever()
