// Rule-set checks and the rule-set file, all run in the browser before a
// request is made; the server checks again and its messages are shown as
// they come.
import type { RuleMapping, RuleSet } from '@/api/records'
import { engines } from '@/lib/engines'
import { makeId } from '@/lib/values'
import { declarationKey, mappingFamilyKey, mappingsConflict, parseMappingCondition, type MappingCondition } from './matching'

export const ruleFileFormat = 'velk.rule-set'

const blank = (text: string | undefined) => (text ?? '').trim() === ''

export function blankMapping(): RuleMapping {
  return { id: makeId('mapping'), sourceType: '', condition: '', targetType: '', parameters: 'inherit' }
}

/** True when the draft holds nothing but one untouched blank mapping. */
export function holdsOnlyBlankMapping(set: Pick<RuleSet, 'mappings'>): boolean {
  const mappings = set.mappings ?? []
  if (mappings.length !== 1) return false
  const m = mappings[0]
  return (
    m.parameters === 'inherit' &&
    [m.sourceType, m.targetType, m.condition, m.fixedParameters, m.note, m.table, m.column].every(blank)
  )
}

export function normalizeMapping(mapping: RuleMapping): RuleMapping {
  const copy: RuleMapping = { ...mapping }
  if (copy.targetType.includes('(')) copy.parameters = 'fixed'
  copy.sourceType = copy.sourceType.trim()
  copy.condition = (copy.condition ?? '').trim()
  copy.targetType = copy.targetType.trim()
  const fixed = (copy.fixedParameters ?? '').trim()
  if (copy.parameters === 'fixed' && !copy.targetType.includes('(') && fixed !== '') copy.fixedParameters = fixed
  else delete copy.fixedParameters
  for (const member of ['table', 'column', 'note'] as const) {
    const value = (copy[member] ?? '').trim()
    if (value === '') delete copy[member]
    else copy[member] = value
  }
  return copy
}

export function normalizeDeclaration(text: string): string {
  return text
    .trim()
    .toUpperCase()
    .replace(/\s+/g, ' ')
    .replace(/\s*([(),])\s*/g, '$1')
    .replace(/\)(?=[A-Z])/g, ') ')
}

export function splitDeclaration(text: string): { base: string; parameters: string } {
  const match = /\((\d+(?:,\d+)?)\)/.exec(text)
  if (!match) return { base: text, parameters: '' }
  return { base: text.slice(0, match.index) + text.slice(match.index + match[0].length), parameters: match[1] }
}

const declarationPattern =
  /^(?:sys\.|pg_catalog\.)?(?:character varying|national character varying|bit varying|double precision|long raw|[a-z][a-z0-9_]*)(?:\s*\(\s*\d+\s*(?:,\s*\d+\s*)?\))?(?:\s+(?:unsigned zerofill|unsigned|with time zone|without time zone|with local time zone|without local time zone))?$/i
const characterSemantics = /^(?:CHAR|VARCHAR|CHARACTER VARYING|NATIONAL CHARACTER VARYING)\((\d+) (?:CHAR|BYTE)\)$/
const reservedWords = /\b(?:ALTER|CREATE|DEFAULT|DELETE|DROP|INSERT|NOT|NULL|SELECT|UPDATE|CONSTRAINT|REFERENCES)\b/i
const fixedPattern = /^\d+(?:\s*,\s*\d+)?$/

export const conditionMessage = '适用条件可留空，或填写有符号、无符号、长度或精度比较，例如 长度<=128。'

export function validateMapping(mapping: RuleMapping): string {
  if (blank(mapping.sourceType)) return '请输入源类型。'
  if (!parseMappingCondition(mapping.condition)) return conditionMessage
  const target = normalizeDeclaration(mapping.targetType)
  const semantics = characterSemantics.exec(target)
  if ((!declarationPattern.test(target) && !semantics) || reservedWords.test(target)) return '请填写有效的目标类型声明。'
  if (!blank(mapping.table) || !blank(mapping.column)) return '限定了表或字段。请删除该映射，或按源类型和适用条件重新配置。'
  const fixed = (mapping.fixedParameters ?? '').trim()
  if (mapping.parameters === 'fixed' && fixed !== '') {
    if (!fixedPattern.test(fixed)) return '固定参数使用数字，精度与小数位以逗号分隔。'
    if (target.includes('(')) return '目标类型和固定参数请只在一处填写参数。'
  }
  let parameters = semantics ? semantics[1] : splitDeclaration(target).parameters
  if (parameters === '' && mapping.parameters === 'fixed') parameters = fixed
  if (parameters !== '') {
    const numbers = parameters.split(',').map((piece) => Number(piece.trim()))
    if (numbers.some((n) => !Number.isSafeInteger(n)) || (numbers.length === 2 && numbers[1] > numbers[0])) {
      return '请检查固定参数和小数位。'
    }
    if ((semantics || /^(?:CHAR|VARCHAR|NUMERIC|DECIMAL)\b/.test(target)) && numbers[0] < 1) return '类型长度或精度需要大于零。'
  }
  return ''
}

export interface RuleSetProblem {
  message: string
  rows: number[]
}

function sameCondition(a: MappingCondition | undefined, b: MappingCondition | undefined): boolean {
  if (!a || !b || a.kind !== b.kind) return false
  if (a.kind !== 'range' || b.kind !== 'range') return true
  return a.min === b.min && a.max === b.max
}

export function validateRuleSet(set: Pick<RuleSet, 'name' | 'sourceEngine' | 'targetEngine' | 'mappings'>): RuleSetProblem | undefined {
  if (set.name.trim() === '') return { message: '请输入规则集名称。', rows: [] }
  if (set.sourceEngine === set.targetEngine) return { message: '请选择两个不同的数据库类型。', rows: [] }
  const mappings = set.mappings ?? []
  if (mappings.length === 0) return { message: '请添加至少一条字段映射。', rows: [] }
  const valid: { index: number; mapping: RuleMapping; family: string; key: string; condition: MappingCondition | undefined }[] = []
  for (const [index, raw] of mappings.entries()) {
    const n = index + 1
    const message = validateMapping(raw)
    if (message !== '') return { message: `第 ${n} 条映射：${message}`, rows: [n] }
    const mapping = normalizeMapping(raw)
    const entry = {
      index: n,
      mapping,
      family: mappingFamilyKey(mapping),
      key: declarationKey(mapping.sourceType),
      condition: parseMappingCondition(mapping.condition),
    }
    for (const earlier of valid) {
      if (earlier.family !== entry.family) continue
      const same = earlier.key === entry.key && sameCondition(earlier.condition, entry.condition)
      if (same || mappingsConflict(earlier.mapping, mapping)) {
        return {
          message: `第 ${earlier.index} 条和第 ${n} 条映射冲突，请调整源类型、适用条件或目标类型。`,
          rows: [earlier.index, n],
        }
      }
    }
    valid.push(entry)
  }
  return undefined
}

type Direction = Pick<RuleSet, 'name' | 'sourceEngine' | 'targetEngine'>

export function uniqueRuleSetName(ruleSets: readonly Direction[], name: string, sourceEngine: string, targetEngine: string): string {
  const taken = new Set(
    ruleSets.filter((set) => set.sourceEngine === sourceEngine && set.targetEngine === targetEngine).map((set) => set.name),
  )
  if (!taken.has(name)) return name
  for (let n = 2; ; n++) {
    const candidate = `${name}（${n}）`
    if (!taken.has(candidate)) return candidate
  }
}

export function hasDuplicateName(ruleSets: readonly (Direction & { id: string })[], set: Direction & { id: string }): boolean {
  const name = set.name.trim()
  return ruleSets.some(
    (other) =>
      other.id !== set.id && other.sourceEngine === set.sourceEngine && other.targetEngine === set.targetEngine && other.name === name,
  )
}

/** A refusal of the rule-set file; its message is shown as it stands. */
export class RuleFileError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'RuleFileError'
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

const noRuleSet = '规则集中的数据库类型不受支持。'

function readText(source: Record<string, unknown>, member: string, optional = true): string {
  if (!(member in source) && optional) return ''
  const value = source[member]
  if (typeof value !== 'string') throw new RuleFileError(`规则集字段格式有误：${member}`)
  return value.trim()
}

/** Turns the parsed JSON of a rule-set file into a new user-set draft. */
export function parseRuleSetFile(value: unknown): RuleSet {
  if (!isObject(value)) throw new RuleFileError('JSON 中应包含规则集对象。')
  let source: unknown = value
  if ('format' in value) {
    const version = value.formatVersion === undefined || value.formatVersion === null ? value.version : value.formatVersion
    if (value.format !== ruleFileFormat || version !== 1) throw new RuleFileError('不支持此规则文件格式。')
    source = value.ruleSet
    if (!isObject(source)) throw new RuleFileError('JSON 中应包含规则集对象。')
  }
  const set = source as Record<string, unknown>
  if (!Array.isArray(set.mappings)) throw new RuleFileError('JSON 中缺少字段映射列表。')
  const mappings = set.mappings.map((entry): RuleMapping => {
    if (!isObject(entry)) throw new RuleFileError('JSON 中应包含规则集对象。')
    if (entry.parameters !== 'inherit' && entry.parameters !== 'fixed') throw new RuleFileError('参数策略应为继承或固定。')
    const texts: Record<string, string> = {}
    for (const member of ['sourceType', 'condition', 'targetType', 'fixedParameters', 'note', 'table', 'column']) {
      texts[member] = readText(entry, member)
    }
    const mapping: RuleMapping = {
      id: makeId('mapping'),
      sourceType: texts.sourceType,
      condition: texts.condition,
      targetType: texts.targetType,
      parameters: entry.parameters,
    }
    for (const member of ['fixedParameters', 'note', 'table', 'column'] as const) {
      if (texts[member] !== '') mapping[member] = texts[member]
    }
    return mapping
  })
  if (typeof set.name !== 'string' || set.name.trim() === '') throw new RuleFileError('规则集字段格式有误：name')
  const name = set.name.trim()
  for (const member of ['sourceEngine', 'targetEngine']) {
    if (!(engines as readonly unknown[]).includes(set[member])) throw new RuleFileError(noRuleSet)
  }
  const sourceVersion = readText(set, 'sourceVersion')
  const targetVersion = readText(set, 'targetVersion')
  const mode = readText(set, 'mode')
  const description = readText(set, 'description')
  const draft: RuleSet = {
    id: makeId('rule'),
    name,
    sourceEngine: set.sourceEngine as string,
    targetEngine: set.targetEngine as string,
    builtIn: false,
    sourceVersion,
    targetVersion,
    mode,
    mappings,
  }
  if (description !== '') draft.description = description
  return draft
}

/** The file name a rule set is exported under, before the general cleaning. */
export function ruleSetFileName(name: string): string {
  const cleaned = name.replace(/[<>:"/\\|?*]/g, '-').trim()
  return (cleaned === '' ? 'velk-rules' : cleaned) + '.json'
}

/** The content of an exported rule-set file: the set exactly as the store holds it. */
export function ruleSetFileContent(set: RuleSet): { format: string; formatVersion: number; ruleSet: RuleSet } {
  return { format: ruleFileFormat, formatVersion: 1, ruleSet: set }
}
