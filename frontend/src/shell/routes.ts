export const pages = ['sync', 'versions', 'rules', 'settings'] as const
export type Page = (typeof pages)[number]

export const pageLabels: Record<Page, string> = {
  sync: '同步',
  versions: '版本',
  rules: '规则',
  settings: '设置',
}

function isPage(value: string): value is Page {
  return (pages as readonly string[]).includes(value)
}

/** The page a location hash names: "#/rules" and "#rules" alike; anything else is the sync page. */
export function pageFromHash(hash: string): Page {
  let rest = hash.startsWith('#') ? hash.slice(1) : hash
  if (rest.startsWith('/')) rest = rest.slice(1)
  return isPage(rest) ? rest : 'sync'
}

export function hashOf(page: Page): string {
  return '#/' + page
}

export function documentTitle(page: Page): string {
  return 'Velk · ' + pageLabels[page]
}
