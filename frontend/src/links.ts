// Links from fields, from the data source's "Data links" setting.
import { DataFrame, DataLink } from '@grafana/data';

import { DataLinkConfig } from './types';

/**
 * The links of each field name. An entry with a data source becomes an internal link whose
 * query is `{ query: url }` (Explore opens it in that data source); one without, an external
 * link to `url`. Entries without a field name or a url give no link, and so do entries whose
 * data source is still to be chosen (an empty `datasourceUid`). `dataSourceName` names the
 * target data source for the link's title.
 */
export function linksByField(
  configs: DataLinkConfig[] | undefined,
  dataSourceName: (uid: string) => string | undefined
): Map<string, DataLink[]> {
  const byField = new Map<string, DataLink[]>();
  for (const c of configs ?? []) {
    if (!c) {
      continue;
    }
    const field = (c.field ?? '').trim();
    const url = c.url ?? '';
    const uid = typeof c.datasourceUid === 'string' ? c.datasourceUid.trim() : undefined;
    if (field === '' || url.trim() === '' || uid === '') {
      continue;
    }
    const title = (c.urlDisplayLabel ?? '').trim();
    let link: DataLink;
    if (uid !== undefined) {
      const name = dataSourceName(uid) ?? uid;
      link = { title: title || `Open in ${name}`, url: '', internal: { datasourceUid: uid, datasourceName: name, query: { query: url } } };
    } else {
      link = { title: title || url, url, targetBlank: true };
    }
    byField.set(field, [...(byField.get(field) ?? []), link]);
  }
  return byField;
}

/** The frame with the links added to every field of a linked name; the frame itself when none is. */
export function withLinks(frame: DataFrame, links: Map<string, DataLink[]>): DataFrame {
  if (links.size === 0 || !frame.fields.some((f) => links.has(f.name))) {
    return frame;
  }
  return {
    ...frame,
    fields: frame.fields.map((f) => {
      const add = links.get(f.name);
      return add ? { ...f, config: { ...f.config, links: [...(f.config.links ?? []), ...add] } } : f;
    }),
  };
}
