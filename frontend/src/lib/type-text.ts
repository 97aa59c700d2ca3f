// Splitting of column type texts, shared by the difference preview and the rules page.

export interface TypeTextParts {
  name: string
  parameters: string
  suffix: string
}

const parenthesised = /^([^()]*)\(([^()]*)\)(.*)$/

/** Upper-cases the text and splits it into name, parameters and suffix. */
export function splitTypeText(text: string): TypeTextParts {
  const clean = text.trim().toUpperCase().replace(/\s+/g, ' ')
  const match = parenthesised.exec(clean)
  if (!match) return { name: clean, parameters: '', suffix: '' }
  return { name: match[1].trim(), parameters: match[2].replace(/\s+/g, ''), suffix: match[3].trim() }
}

/**
 * The saved mode of a connection as the server compares it: openGauss and
 * KingbaseES connections keep a display label such as "B 模式".
 */
export function modeName(mode: string | undefined): string {
  let text = (mode ?? '').trim()
  for (const suffix of [' 兼容', ' 语义', ' 模式']) {
    if (text.endsWith(suffix)) text = text.slice(0, -suffix.length).trim()
  }
  return text.toUpperCase()
}
