// The client's compact copy of the server's mapping decision: enough to find
// conflicts, check learned candidates and group mappings before anything is
// sent. It is lighter than the server's type parser on purpose.
import type { RuleMapping } from '@/api/records'

export interface RuleTypeParts {
  name: string
  parameters: string
  suffix: string
}

export type MappingCondition =
  | { kind: 'any' }
  | { kind: 'signed' }
  | { kind: 'unsigned' }
  | { kind: 'range'; min: number; max: number | null }

type MatchedMapping = Pick<RuleMapping, 'sourceType' | 'targetType' | 'parameters'> &
  Partial<Pick<RuleMapping, 'condition' | 'fixedParameters' | 'table' | 'column'>>

export function ruleTypeParts(text: string): RuleTypeParts {
  const upper = text.trim().toUpperCase().replace(/\s+/g, ' ')
  const match = /^([^(]*)\(([^()]*)\)(.*)$/.exec(upper)
  if (!match) return { name: upper, parameters: '', suffix: '' }
  return { name: match[1].trim(), parameters: match[2].replace(/\s+/g, ''), suffix: match[3].trim() }
}

const keyAliases: Record<string, string> = {
  'CHARACTER VARYING': 'VARCHAR',
  DECIMAL: 'NUMERIC',
  INT: 'INTEGER',
  BOOL: 'BOOLEAN',
}

export function declarationKey(text: string): string {
  const parts = ruleTypeParts(text)
  return [keyAliases[parts.name] ?? parts.name, parts.parameters, parts.suffix].join(':')
}

const withoutUnsigned = (name: string) => (name.endsWith(' UNSIGNED') ? name.slice(0, -' UNSIGNED'.length) : name)

export function mappingFamilyKey(mapping: Pick<RuleMapping, 'sourceType'>): string {
  return declarationKey(withoutUnsigned(ruleTypeParts(mapping.sourceType).name))
}

const anyWords = new Set(['', '-', '—', '任意', '不限', '全部', '无', '普通', 'n/a', '*'])
const rangePattern = /^(?:长度|精度|length|precision)\s*(<=|>=|=|<|>|≤|≥)\s*(\d+)$/

export function parseMappingCondition(text: string | undefined): MappingCondition | undefined {
  const value = (text ?? '').trim().toLowerCase()
  if (anyWords.has(value)) return { kind: 'any' }
  if (value === 'unsigned' || value === '无符号') return { kind: 'unsigned' }
  if (value === 'signed' || value === '有符号') return { kind: 'signed' }
  const match = rangePattern.exec(value)
  if (!match) return undefined
  const bound = Number(match[2])
  if (!Number.isSafeInteger(bound)) return undefined
  switch (match[1]) {
    case '<':
      return { kind: 'range', min: 0, max: bound - 1 }
    case '<=':
    case '≤':
      return { kind: 'range', min: 0, max: bound }
    case '>':
      return { kind: 'range', min: bound + 1, max: null }
    case '>=':
    case '≥':
      return { kind: 'range', min: bound, max: null }
    default:
      return { kind: 'range', min: bound, max: bound }
  }
}

const isUnsigned = (parts: RuleTypeParts) => parts.name.includes('UNSIGNED') || parts.suffix.includes('UNSIGNED')

export function conditionAccepts(condition: MappingCondition | undefined, parts: RuleTypeParts): boolean {
  if (!condition) return false
  switch (condition.kind) {
    case 'any':
      return true
    case 'signed':
      return !isUnsigned(parts)
    case 'unsigned':
      return isUnsigned(parts)
    case 'range': {
      const piece = parts.parameters.split(',')[0]
      if (!/^\d+$/.test(piece)) return false
      const value = Number(piece)
      return value >= condition.min && (condition.max === null || value <= condition.max)
    }
  }
}

const blank = (text: string | undefined) => (text ?? '').trim() === ''

export function mappingMatchScore(mapping: MatchedMapping, sourceType: string, table: string, column: string): 0 | 1 | 2 | 3 {
  if (mapping.table !== undefined && mapping.table !== '' && mapping.table !== table) return 0
  if (mapping.column !== undefined && mapping.column !== '' && mapping.column !== column) return 0
  const bound = !!mapping.table || !!mapping.column
  const source = ruleTypeParts(sourceType)
  const condition = parseMappingCondition(mapping.condition)
  if (!conditionAccepts(condition, source)) return 0
  const own = ruleTypeParts(mapping.sourceType)
  if (own.parameters !== '' || own.suffix !== '' || own.name.endsWith(' UNSIGNED')) {
    if (declarationKey(mapping.sourceType) !== declarationKey(sourceType)) return 0
    return bound ? 3 : 2
  }
  const unsigned = source.suffix === 'UNSIGNED' || source.name.endsWith(' UNSIGNED')
  const wantsUnsigned = condition?.kind === 'unsigned'
  const name = wantsUnsigned ? withoutUnsigned(source.name) : source.name
  const matches =
    declarationKey(name) === declarationKey(own.name) &&
    (source.suffix === '' || (wantsUnsigned && unsigned)) &&
    !(unsigned && !wantsUnsigned)
  if (!matches) return 0
  return bound ? 3 : 1
}

const inheritingNames = new Set([
  'CHAR',
  'VARCHAR',
  'CHARACTER',
  'CHARACTER VARYING',
  'DECIMAL',
  'NUMERIC',
  'TIMESTAMP',
  'DATETIME',
  'TIME',
  'BIT',
])

export function resolveMappingTarget(sourceType: string, mapping: MatchedMapping): string {
  const target = ruleTypeParts(mapping.targetType)
  const fixed = (mapping.fixedParameters ?? '').trim().replace(/^\(/, '').replace(/\)$/, '')
  let parameters: string
  if (mapping.parameters === 'fixed') parameters = fixed !== '' ? fixed : target.parameters
  else if (target.parameters !== '') parameters = target.parameters
  else parameters = inheritingNames.has(target.name) ? ruleTypeParts(sourceType).parameters : ''
  let text = target.name
  if (parameters !== '') text += `(${parameters})`
  if (target.suffix !== '') text += ` ${target.suffix}`
  return text
}

export function mappingsConflict(a: MatchedMapping, b: MatchedMapping): boolean {
  const conditions = [parseMappingCondition(a.condition), parseMappingCondition(b.condition)]
  let lo = 0
  let hi: number | null = null
  for (const condition of conditions) {
    if (condition?.kind !== 'range') continue
    lo = Math.max(lo, condition.min)
    if (condition.max !== null) hi = hi === null ? condition.max : Math.min(hi, condition.max)
  }
  const name = withoutUnsigned(ruleTypeParts(a.sourceType).name)
  const suffix = conditions.some((c) => c?.kind === 'unsigned') ? ' UNSIGNED' : ''
  const probes = [a.sourceType, b.sourceType, name + suffix]
  for (const v of [lo, lo + 1]) {
    if ((hi !== null && v > hi) || !Number.isSafeInteger(v)) continue
    probes.push(`${name}(${v})${suffix}`)
    if (name === 'DECIMAL' || name === 'NUMERIC' || name === 'NUMBER') probes.push(`${name}(${v},0)${suffix}`)
  }
  const table = a.table ?? ''
  const column = a.column ?? ''
  return probes.some((probe) => {
    const score = mappingMatchScore(a, probe, table, column)
    return (
      score !== 0 &&
      score === mappingMatchScore(b, probe, table, column) &&
      resolveMappingTarget(probe, a) !== resolveMappingTarget(probe, b)
    )
  })
}

export type MappingGroupLabel = '通用规则' | '特殊规则'

export interface MappingGroup<T> {
  label: MappingGroupLabel
  items: T[]
}

const specialEnding = /\s(?:UNSIGNED|UNSIGNED ZEROFILL|WITHOUT TIME ZONE|WITH TIME ZONE|WITH LOCAL TIME ZONE)(?:\s*\[\])*$/

/** True when a mapping belongs to the special group: bound, or a full declaration. */
export function isSpecialMapping(mapping: Pick<RuleMapping, 'sourceType'> & Partial<Pick<RuleMapping, 'table' | 'column'>>): boolean {
  if (!blank(mapping.table) || !blank(mapping.column)) return true
  const parts = ruleTypeParts(mapping.sourceType)
  return parts.parameters !== '' || parts.suffix !== '' || specialEnding.test(parts.name)
}

export function groupMappings<T>(
  items: readonly T[],
  mappingOf: (item: T) => Pick<RuleMapping, 'sourceType'> & Partial<Pick<RuleMapping, 'table' | 'column'>>,
): [MappingGroup<T>, MappingGroup<T>] {
  const general: T[] = []
  const special: T[] = []
  for (const item of items) (isSpecialMapping(mappingOf(item)) ? special : general).push(item)
  return [
    { label: '通用规则', items: general },
    { label: '特殊规则', items: special },
  ]
}
