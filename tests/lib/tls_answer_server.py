"""A one-purpose HTTPS server for the update tests: serves the given certificate on a free
loopback port, prints the port as its first line, and answers every GET or POST with the given
body until it is terminated."""

import http.server
import ssl
import sys


def main():
    cert, key, body = sys.argv[1], sys.argv[2], sys.argv[3].encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def answer(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = answer
        do_POST = answer

        def log_message(self, *args):
            pass

    httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    print(httpd.server_address[1], flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    main()
