import { readFile } from 'node:fs/promises';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join, normalize } from 'node:path';
import type { Plugin } from 'vite';

export interface RecordedCall {
  method: string;
  route: string;
  body: unknown;
}

const PREFIX = '/api/datasources/uid/orva-uid/resources/';
const POOLS: Record<string, string[]> = { shop: ['web', 'api'], billing: ['invoices'] };

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk: string) => (text += chunk));
    req.on('end', () => resolve(text));
    req.on('error', reject);
  });
}

function send(res: ServerResponse, status: number, body: unknown) {
  res.statusCode = status;
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify(body));
}

/**
 * The plug-in's resource routes as the editors see them through Grafana: the
 * reply shapes of the real handlers, with a fixed account behind them.
 */
export function fakeBackend(calls: RecordedCall[]): Plugin {
  return {
    name: 'orva-fake-backend',
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        const url = req.url ?? '';
        if (!url.startsWith(PREFIX)) {
          next();
          return;
        }
        const route = url.slice(PREFIX.length);
        const text = await readBody(req);
        let body: Record<string, string> = {};
        try {
          body = text ? JSON.parse(text) : {};
        } catch {
          send(res, 400, { message: 'invalid request: body is not JSON' });
          return;
        }
        calls.push({ method: req.method ?? '', route, body });
        switch (route) {
          case 'projects':
            send(res, 200, ['shop', 'billing'].map((p) => ({ label: p, value: p })));
            return;
          case 'logpools':
            send(res, 200, (POOLS[body.project] ?? []).map((p) => ({ label: p, value: p })));
            return;
          case 'validate':
            if (!body.accessKeyId) {
              send(res, 400, { message: 'accessKeyId cannot be empty' });
            } else if (body.accessKeySecret !== 'right-secret') {
              send(res, 400, { message: 'SignatureNotMatch: the request signature does not match' });
            } else {
              send(res, 200, { message: 'Data source is working' });
            }
            return;
          default:
            res.statusCode = 404;
            res.end('{"message":"resource not found"}');
        }
      });
    },
  };
}

/** Serves the icons that @grafana/ui asks Grafana for, from the package's own copy. */
export function grafanaIcons(uiPublicDir: string): Plugin {
  const prefix = '/public/build/img/';
  return {
    name: 'orva-grafana-icons',
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        const url = (req.url ?? '').split('?')[0];
        if (!url.startsWith(prefix)) {
          next();
          return;
        }
        const rel = normalize(url.slice(prefix.length));
        if (rel.startsWith('..')) {
          res.statusCode = 404;
          res.end();
          return;
        }
        try {
          const svg = await readFile(join(uiPublicDir, 'img', rel));
          res.setHeader('Content-Type', 'image/svg+xml');
          res.end(svg);
        } catch {
          res.statusCode = 404;
          res.end();
        }
      });
    },
  };
}
