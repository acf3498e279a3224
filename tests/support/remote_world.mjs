// Web servers for the remote fetch tests: a CA made for this run, one HTTPS server on
// 127.0.0.2 that the test policy counts as public, and one on 127.0.0.1 that it counts as
// private, whose request log must stay empty. Names resolve through the program's test
// policy (PLUMWEFT_TEST_REMOTE_HOSTS), never through a resolver.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function makeCertificates(dir, names, addresses) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-subj', '/CN=Plumweft Remote Test CA', '-days', '2');
  run('req', ...ec, '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', `/CN=${names[0]}`);
  const alt = [...names.map((n) => `DNS:${n}`), ...addresses.map((a) => `IP:${a}`)].join(',');
  writeFileSync(join(dir, 'leaf.ext'), `subjectAltName=${alt}\n`);
  run('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem', '-days', '2', '-extfile', 'leaf.ext');
  return { caFile: join(dir, 'ca.pem'), cert: readFileSync(join(dir, 'leaf.pem')), key: readFileSync(join(dir, 'leaf.key')) };
}

function listen(server, address, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, address, () => resolve(server.address().port));
  });
}

// routes: path → { status?, type?, body, headers? }; every request is logged.
function makeServer(tls, routes, log) {
  return https.createServer(tls, (request, response) => {
    log.push({ method: request.method, url: request.url, headers: request.headers });
    const route = routes.get(new URL(request.url, 'https://x').pathname);
    if (!route) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(route.status ?? 200, { 'content-type': route.type, ...(route.headers ?? {}) });
    response.end(route.body);
  });
}

export async function startRemoteWorld() {
  const dir = mkdtempSync(join(tmpdir(), 'plumweft-remote-'));
  const names = ['pics.test', 'private.test'];
  const tls = makeCertificates(dir, names, ['127.0.0.2', '127.0.0.1']);
  const publicRoutes = new Map();
  const privateRoutes = new Map();
  const publicLog = [];
  const privateLog = [];
  const publicServer = makeServer(tls, publicRoutes, publicLog);
  const privateServer = makeServer(tls, privateRoutes, privateLog);
  // One port on both addresses: the one the public side got may be taken on 127.0.0.1 by
  // another file's server running beside this one, so a taken port means another pick.
  let port;
  for (let tries = 0; ; tries++) {
    port = await listen(publicServer, '127.0.0.2', 0);
    try {
      await listen(privateServer, '127.0.0.1', port);
      break;
    } catch (error) {
      await new Promise((resolve) => publicServer.close(resolve));
      if (error.code !== 'EADDRINUSE' || tries >= 20) throw error;
    }
  }
  return {
    port,
    publicRoutes,
    privateRoutes,
    publicLog,
    privateLog,
    at: (name, path) => `https://${name}:${port}${path}`,
    env: {
      PLUMWEFT_TEST_REMOTE_HOSTS: 'pics.test=127.0.0.2,private.test=127.0.0.1',
      PLUMWEFT_TEST_REMOTE_PUBLIC: '127.0.0.2',
      PLUMWEFT_TEST_REMOTE_CA: tls.caFile,
    },
    async close() {
      await Promise.all([publicServer, privateServer].map((s) => new Promise((resolve) => { s.closeAllConnections?.(); s.close(resolve); })));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
