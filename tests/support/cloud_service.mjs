// The real plumweft-cloud for the node suites (desktop and web edition): one
// process per test file, with its own data folder and so its own CA, serving
// only HTTPS on 127.0.0.1 with the test-control API switched on.
//
//   const service = await startCloudService({ uiDir });   // uiDir: optional built page folder
//   service.origin        'https://127.0.0.1:<port>'
//   service.caFile        the run's CA certificate (PEM), for the desktop program
//   service.certificateFile  the server certificate (PEM), for the suite's bare WebKit browser
//   service.leafSpkiHash  base64 SHA-256 of the server certificate's public key, for Chromium
//   await service.control('POST', '/__test/faults', {...})  -> the answer's JSON (throws on non-2xx)
//   await service.request(method, path, { body, headers })   -> { status, headers, json }
//                                                               (a string body is sent as it is)
//   await service.createAccount(email, password?)            -> account id
//   await service.latestCode(email, purpose?)                -> the newest code mailed for the
//                                                               purpose ('sign_in', else 'set_password')
//   await codeSignIn(service, email, { request, verify })    -> what `verify` answers
//   await service.stop()   SIGTERM; throws when the service did not stop cleanly or sanitizers spoke

import { spawn } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { budget } from './deadline.mjs';

export function cloudBinary() {
  const build = process.env.PLUMWEFT_BUILD_DIR;
  if (!build) throw new Error('PLUMWEFT_BUILD_DIR is not set');
  return join(build, 'service/plumweft-cloud');
}

// The first line the service prints once it listens: {https, http, ca, origin}.
function startLine(child, output) {
  return new Promise((resolve, reject) => {
    let buffered = '';
    const timeout = budget(60000);
    const timer = setTimeout(() => reject(new Error(`plumweft-cloud printed no start line in ${timeout} ms\n${output.join('')}`)), timeout);
    const fail = (why) => {
      clearTimeout(timer);
      reject(new Error(`plumweft-cloud ${why}\n${output.join('')}`));
    };
    child.on('error', (error) => fail(String(error)));
    child.on('exit', (code, signal) => fail(`exited early (${signal ?? code})`));
    child.stdout.on('data', (chunk) => {
      buffered += chunk.toString();
      const end = buffered.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      try {
        resolve(JSON.parse(buffered.slice(0, end)));
      } catch (error) {
        reject(new Error(`unreadable start line: ${buffered.slice(0, end)}`));
      }
    });
  });
}

export class CloudService {
  constructor(child, line, dataDir, output) {
    this.child = child;
    this.dataDir = dataDir;
    this.output = output;
    this.origin = line.origin;
    this.caFile = line.ca;
    this.ca = readFileSync(line.ca);
    this.certificateFile = join(dataDir, 'tls', 'server.pem');
    const leaf = new X509Certificate(readFileSync(this.certificateFile));
    const spki = leaf.publicKey.export({ type: 'spki', format: 'der' });
    this.leafSpkiHash = createHash('sha256').update(spki).digest('base64');
  }

  // A request over TLS that trusts this run's CA and nothing else.
  request(method, path, { body, headers = {} } = {}) {
    // A string goes as it is (a form, say, with its own content-type header); anything else as JSON.
    const payload = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const url = new URL(path, this.origin);
    return new Promise((resolve, reject) => {
      const req = httpsRequest(
        url,
        {
          method,
          ca: this.ca,
          // A connection of its own: node keeps idle connections for as long as the service
          // does (5 s), and a request sent on one just as the service closes it fails with
          // "socket hang up".
          agent: false,
          headers: {
            accept: 'application/json',
            ...(payload ? { 'content-type': 'application/json', 'content-length': payload.length } : {}),
            ...headers,
          },
        },
        (res) => {
          const chunks = [];
          res.on('data', (chunk) => chunks.push(chunk));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString();
            let json = null;
            try {
              json = text ? JSON.parse(text) : null;
            } catch {}
            resolve({ status: res.statusCode, headers: res.headers, json });
          });
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      req.end(payload);
    });
  }

  // The test-control API; a refusal is a fault of the test. Like every change of the
  // service's state, it takes the CSRF header.
  async control(method, path, body) {
    const headers = method === 'GET' ? {} : { 'x-plumweft-csrf': '1' };
    const answer = await this.request(method, path, { body, headers });
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(`${method} ${path}: ${answer.status} ${JSON.stringify(answer.json)}`);
    }
    return answer.json;
  }

  // `welcome`: the account is new enough that its first sign-in prepares the welcome canvas.
  async createAccount(email, password = 'correct horse battery', { welcome = false } = {}) {
    return (await this.control('POST', '/__test/accounts', { email, password, welcome })).accountId;
  }

  async latestCode(email, purpose = 'sign_in') {
    const { messages } = await this.control('GET', `/__test/mailbox?email=${encodeURIComponent(email)}`);
    const codes = messages.filter((m) => m.purpose === purpose);
    if (codes.length === 0) throw new Error(`no ${purpose} code was mailed to ${email}`);
    return codes[codes.length - 1].code;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      await exited;
    }
    const log = this.output.join('');
    if (!process.env.PLUMWEFT_KEEP_HOME) rmSync(this.dataDir, { recursive: true, force: true });
    if (this.child.exitCode !== 0) throw new Error(`plumweft-cloud stopped with ${this.child.signalCode ?? this.child.exitCode}\n${log}`);
    const report = log.match(/ERROR: (AddressSanitizer|LeakSanitizer)[^\n]*|runtime error:[^\n]*/);
    if (report) throw new Error(`sanitizer report from plumweft-cloud: ${report[0]}\n${log.slice(-8000)}`);
  }
}

export async function startCloudService({ uiDir } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'pw-cloud-'));
  const args = ['--data-dir', dataDir, '--https-port', '0', '--test-control'];
  if (uiDir) args.push('--ui-dir', uiDir);
  const child = spawn(cloudBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stderr.on('data', (chunk) => output.push(chunk.toString()));
  try {
    const line = await startLine(child, output);
    return new CloudService(child, line, dataDir, output);
  } catch (error) {
    child.kill('SIGKILL');
    rmSync(dataDir, { recursive: true, force: true });
    throw error;
  }
}

// Signs in by e-mailed code through a client's own transport: `request(email)`
// asks for the code and answers the challenge, `verify(challenge, code)`
// completes the sign-in; the code comes from the service's test mailbox. The
// account must exist (createAccount).
export async function codeSignIn(service, email, { request, verify }) {
  const challenge = await request(email);
  return verify(challenge, await service.latestCode(email));
}
