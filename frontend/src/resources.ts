import { lastValueFrom } from 'rxjs';
import { getBackendSrv } from '@grafana/runtime';

import { ResourceOption, VariableValue } from './types';

/** URL of one resource route of a configured data source. */
export function resourceUrl(uid: string, route: string): string {
  return `/api/datasources/uid/${encodeURIComponent(uid)}/resources/${route}`;
}

/**
 * Turns whatever a failed resource call threw into one readable sentence.
 * The routes answer failures as {"message": text}; anything else (a proxy
 * error page, a dropped connection) still names the route and the status.
 */
export function errorMessage(err: unknown, route: string): string {
  if (typeof err === 'object' && err !== null) {
    const e = err as { data?: unknown; status?: unknown; statusText?: unknown; message?: unknown };
    if (typeof e.data === 'object' && e.data !== null) {
      const m = (e.data as { message?: unknown }).message;
      if (typeof m === 'string' && m.trim() !== '') {
        return m;
      }
    }
    if (typeof e.status === 'number' && e.status > 0) {
      const text = typeof e.statusText === 'string' && e.statusText !== '' ? ` ${e.statusText}` : '';
      return `the "${route}" request failed with status ${e.status}${text}`;
    }
    if (typeof e.message === 'string' && e.message.trim() !== '') {
      return `the "${route}" request failed: ${e.message}`;
    }
  } else if (typeof err === 'string' && err.trim() !== '') {
    return `the "${route}" request failed: ${err}`;
  }
  return `the "${route}" request failed`;
}

/** Keeps the well-formed {label, value} entries of a list reply; throws on a reply that is no list. */
export function toOptions(reply: unknown, route: string): ResourceOption[] {
  if (!Array.isArray(reply)) {
    throw new Error(`the "${route}" reply is not a list`);
  }
  const out: ResourceOption[] = [];
  for (const entry of reply) {
    if (entry && typeof entry.value === 'string') {
      out.push({ value: entry.value, label: typeof entry.label === 'string' ? entry.label : entry.value });
    }
  }
  return out;
}

/** Keeps the well-formed {text, value} entries of a "variable" reply. */
export function toVariableValues(reply: unknown): VariableValue[] {
  if (!Array.isArray(reply)) {
    throw new Error('the "variable" reply is not a list');
  }
  const out: VariableValue[] = [];
  for (const entry of reply) {
    if (entry && typeof entry.value === 'string') {
      out.push({ value: entry.value, text: typeof entry.text === 'string' ? entry.text : entry.value });
    }
  }
  return out;
}

export interface ValidateBody {
  endpoint: string;
  accessKeyId: string;
  accessKeySecret: string;
}

export interface ValidateOutcome {
  ok: boolean;
  message: string;
}

/**
 * Sends typed-in, unsaved settings to the "validate" route. Never throws:
 * failures come back as {ok: false, message}.
 */
export async function validateSettings(uid: string, body: ValidateBody): Promise<ValidateOutcome> {
  try {
    const reply = await lastValueFrom(
      getBackendSrv().fetch<{ message?: string }>({
        method: 'POST',
        url: resourceUrl(uid, 'validate'),
        data: body,
        showErrorAlert: false,
        showSuccessAlert: false,
      })
    );
    const message = reply.data && typeof reply.data.message === 'string' ? reply.data.message : '';
    return { ok: true, message: message !== '' ? message : 'Data source is working' };
  } catch (err) {
    return { ok: false, message: errorMessage(err, 'validate') };
  }
}
