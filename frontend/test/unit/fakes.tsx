import React, { useState } from 'react';
import { Observable } from 'rxjs';
import { vi } from 'vitest';
import { ScopedVars } from '@grafana/data';
import {
  BackendSrv,
  BackendSrvRequest,
  FetchResponse,
  setBackendSrv,
  setTemplateSrv,
  TemplateSrv,
} from '@grafana/runtime';

import { UID } from '../dataSource';

export { installDataSourceSrv, makeDataSource, UID } from '../dataSource';

/** One request as it reached the fake backend. */
export interface Call {
  method: string;
  url: string;
  /** The resource route ("projects", ...), or the path of any other URL. */
  route: string;
  data: unknown;
}

/** A reply of the fake backend: a status and a JSON body, or a dropped connection. */
export type Reply = { status: number; body?: unknown; statusText?: string } | { networkError: string };
type Handler = (call: Call) => Reply | Promise<Reply>;

/**
 * Plays Grafana's backend service: records every request and answers it from a
 * per-route table, failing the way Grafana's fetch fails (an error holding status and data).
 */
export class FakeBackend {
  calls: Call[] = [];
  private handlers = new Map<string, Handler>();

  on(route: string, reply: Reply | Handler): this {
    this.handlers.set(route, typeof reply === 'function' ? reply : () => reply);
    return this;
  }

  callsTo(route: string): Call[] {
    return this.calls.filter((c) => c.route === route);
  }

  fetch = <T,>(options: BackendSrvRequest): Observable<FetchResponse<T>> => {
    const prefix = `/api/datasources/uid/${UID}/resources/`;
    const route = options.url.startsWith(prefix) ? options.url.slice(prefix.length) : options.url.split('?')[0];
    const call: Call = { method: options.method ?? 'GET', url: options.url, route, data: options.data };
    this.calls.push(call);
    return new Observable<FetchResponse<T>>((sub) => {
      const handler = this.handlers.get(route);
      Promise.resolve(handler ? handler(call) : { status: 404, body: { message: 'resource not found' } }).then(
        (reply) => {
          if ('networkError' in reply) {
            sub.error({ status: -1, data: undefined, statusText: '', message: reply.networkError, config: options });
            return;
          }
          const res = {
            status: reply.status,
            statusText: reply.statusText ?? '',
            ok: reply.status < 300,
            data: reply.body as T,
            headers: new Headers(),
            redirected: false,
            type: 'basic',
            url: options.url,
            config: options,
          } as FetchResponse<T>;
          if (reply.status >= 300) {
            sub.error(res);
          } else {
            sub.next(res);
            sub.complete();
          }
        }
      );
    });
  };

  install(): this {
    setBackendSrv({ fetch: this.fetch } as unknown as BackendSrv);
    return this;
  }
}

/** Template service that knows a fixed set of dashboard variables, plus scoped ones. */
export function installTemplateSrv(vars: Record<string, string>) {
  const replace = (target?: string, scoped?: ScopedVars) =>
    (target ?? '').replace(/\$(\w+)/g, (whole, name: string) => {
      const s = scoped?.[name];
      if (s) {
        return String(s.value);
      }
      return name in vars ? vars[name] : whole;
    });
  setTemplateSrv({ replace, getVariables: () => [], containsTemplate: () => false, updateTimeRange: vi.fn() } as unknown as TemplateSrv);
}

/** Renders an editor whose value lives in local state, so typing and picking take effect as in Grafana. */
export function Stateful<T>(props: { initial: T; onChange?: (v: T) => void; children: (v: T, set: (v: T) => void) => React.ReactNode }) {
  const [value, setValue] = useState(props.initial);
  const set = (v: T) => {
    props.onChange?.(v);
    setValue(v);
  };
  return <>{props.children(value, set)}</>;
}

/**
 * A column of a backend frame: its name, its kind and one value per row. Time columns become
 * fields named "time" whatever the column's own name.
 */
export type Column = [name: string, kind: 'time' | 'number' | 'string', values: Array<string | number | null>];

/**
 * A frame as the backend's table builder writes it for Grafana (JSON form): named "table",
 * frame type "table", fields in ascending byte order of the column names, times in epoch
 * milliseconds.
 */
export function tableFrameJSON(columns: Column[]) {
  const sorted = [...columns].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const goType = { time: 'time.Time', number: 'float64', string: 'string' } as const;
  return {
    schema: {
      name: 'table',
      meta: { type: 'table', typeVersion: [0, 0] },
      fields: sorted.map(([name, kind]) => ({
        name: kind === 'time' ? 'time' : name,
        type: kind,
        typeInfo: { frame: goType[kind], ...(kind === 'number' ? { nullable: true } : {}) },
      })),
    },
    data: { values: sorted.map(([, , values]) => values) },
  };
}

/** The /api/ds/query reply holding the given frames (JSON form) under each reference id. */
export function queryReply(framesByRefId: Record<string, unknown[]>): Reply {
  const results: Record<string, unknown> = {};
  for (const [refId, frames] of Object.entries(framesByRefId)) {
    results[refId] = { status: 200, frames };
  }
  return { status: 200, body: { results } };
}

