// The pure parts of the rules page: directions and their tree, labels,
// drafts for the editor tabs, their signatures, and the detail tab's rows.
import type { BuiltInTypePolicy, RuleMapping, RuleSet } from '@/api/records'
import { engines } from '@/lib/engines'
import { deepCopy, makeId } from '@/lib/values'
import { blankMapping, uniqueRuleSetName } from './rule-sets'

export interface Direction {
  key: string
  sourceEngine: string
  targetEngine: string
}

export const directionKey = (sourceEngine: string, targetEngine: string) => `${sourceEngine} → ${targetEngine}`

/** Every ordered pair of different engines, source first in engine order. */
export const directions: readonly Direction[] = engines.flatMap((source) =>
  engines.filter((target) => target !== source).map((target) => ({ key: directionKey(source, target), sourceEngine: source, targetEngine: target })),
)

export interface DirectionNode extends Direction {
  ruleSets: RuleSet[]
  userCount: number
}

/** The six directions with their rule sets, in store order. */
export function directionTree(ruleSets: readonly RuleSet[]): DirectionNode[] {
  return directions.map((direction) => {
    const sets = ruleSets.filter((set) => set.sourceEngine === direction.sourceEngine && set.targetEngine === direction.targetEngine)
    return { ...direction, ruleSets: sets, userCount: sets.filter((set) => !set.builtIn).length }
  })
}

const mysqlMode = /^mysql\s*(?:兼容模式|兼容|语义)?$/i
const oracleMode = /^oracle\s*(?:兼容模式|兼容)?$/i
const letterMode = /^[a-d]$/i

export function modeLabel(mode: string): string {
  if (mysqlMode.test(mode)) return 'MySQL 兼容模式'
  if (oracleMode.test(mode)) return 'Oracle 兼容模式'
  if (letterMode.test(mode)) return `${mode.toUpperCase()} 模式`
  return mode
}

export function directionLabel(set: Pick<RuleSet, 'sourceEngine' | 'targetEngine' | 'mode'>): string {
  const parts = (set.mode ?? '').split('→').map((part) => part.trim())
  if (parts.length === 2 && parts[0] !== '' && parts[1] !== '') {
    return `${set.sourceEngine}（${modeLabel(parts[0])}） → ${set.targetEngine}（${modeLabel(parts[1])}）`
  }
  const base = directionKey(set.sourceEngine, set.targetEngine)
  const mode = (set.mode ?? '').trim()
  return mode === '' ? base : `${base} · ${modeLabel(mode)}`
}

/** The text an editor compares with its baseline to know whether it has unsaved changes. */
export function draftSignature(set: RuleSet): string {
  const rest: Partial<RuleSet> = { ...set }
  delete rest.description
  delete rest.mappings
  const mappings = (set.mappings ?? []).map((m) => [
    m.id,
    m.sourceType ?? '',
    m.condition ?? '',
    m.targetType ?? '',
    m.parameters ?? '',
    m.fixedParameters ?? '',
    m.note ?? '',
    m.table ?? '',
    m.column ?? '',
  ])
  return JSON.stringify([rest, set.description ?? '', mappings])
}

export type EditorAction = '新建规则集' | '编辑规则集' | '复制规则集'

export interface EditorDraft {
  title: string
  action: EditorAction
  draft: RuleSet
  previousRule?: RuleSet
  copiedMappings?: RuleMapping[]
}

/** A new set in a direction, versions and mode taken from its built-in set. */
export function newDraft(ruleSets: readonly RuleSet[], direction: Pick<Direction, 'sourceEngine' | 'targetEngine'>): EditorDraft {
  const builtIn = ruleSets.find(
    (set) => set.builtIn && set.sourceEngine === direction.sourceEngine && set.targetEngine === direction.targetEngine,
  )
  return {
    title: '新建规则集',
    action: '新建规则集',
    draft: {
      id: '',
      name: '',
      sourceEngine: direction.sourceEngine,
      targetEngine: direction.targetEngine,
      builtIn: false,
      sourceVersion: builtIn?.sourceVersion ?? '',
      targetVersion: builtIn?.targetVersion ?? '',
      mode: builtIn?.mode ?? '',
      description: '',
      mappings: [blankMapping()],
    },
  }
}

/** An edit of a user set; the copy taken now goes along as the previous rule. */
export function editDraft(set: RuleSet): EditorDraft {
  const draft = deepCopy(set)
  delete draft.commonTypePolicies
  draft.mappings = draft.mappings ?? []
  return { title: `编辑 ${set.name}`, action: '编辑规则集', draft, previousRule: deepCopy(set) }
}

/** A user copy of any set under the first free "<name>副本" name of its direction. */
export function copyDraft(ruleSets: readonly RuleSet[], set: RuleSet): EditorDraft {
  const draft = deepCopy(set)
  delete draft.commonTypePolicies
  draft.id = ''
  draft.builtIn = false
  draft.name = uniqueRuleSetName(ruleSets, `${set.name}副本`, set.sourceEngine, set.targetEngine)
  draft.mappings = (draft.mappings ?? []).map((m) => ({ ...m, id: makeId('mapping') }))
  return { title: `复制 ${set.name}`, action: '复制规则集', draft, copiedMappings: deepCopy(draft.mappings) }
}

const contains = (text: string | undefined, filter: string) => (text ?? '').toLowerCase().includes(filter)

export function mappingMatchesFilter(mapping: RuleMapping, filter: string): boolean {
  const f = filter.trim().toLowerCase()
  return contains(mapping.sourceType, f) || contains(mapping.targetType, f) || contains(mapping.condition, f)
}

export const policyStatus = (policy: BuiltInTypePolicy) => ((policy.targetTypes ?? []).length > 0 ? '按源声明转换' : '待处理')

export function policyMatchesFilter(policy: BuiltInTypePolicy, filter: string): boolean {
  const f = filter.trim().toLowerCase()
  return (
    contains(policy.sourceType, f) ||
    (policy.targetTypes ?? []).some((t) => contains(t, f)) ||
    contains(policy.note, f) ||
    contains(policyStatus(policy), f)
  )
}

/** The mappings a detail tab shows: those matching the filter, and the located one whatever the filter. */
export function visibleMappings(set: RuleSet, filter: string, located?: string): RuleMapping[] {
  return (set.mappings ?? []).filter((m) => m.id === located || mappingMatchesFilter(m, filter))
}

export function visiblePolicies(set: RuleSet, filter: string): BuiltInTypePolicy[] {
  return set.builtIn ? (set.commonTypePolicies ?? []).filter((p) => policyMatchesFilter(p, filter)) : []
}

/** The parameter policy column of a mapping row. */
export const parameterPolicyLabel = (mapping: Pick<RuleMapping, 'parameters' | 'targetType'>) =>
  mapping.parameters === 'inherit' && !mapping.targetType.includes('(') ? '继承源参数' : '固定声明'

export const isLegacyMapping = (mapping: Pick<RuleMapping, 'table' | 'column'>) =>
  (mapping.table ?? '').trim() !== '' || (mapping.column ?? '').trim() !== ''

/**
 * The tab that becomes active when the tab at `index` is removed: the one now
 * at its place, else the one before it, else the library.
 */
export function activeAfterRemoval(remaining: readonly { id: string }[], index: number, fallback: string): string {
  return remaining[index]?.id ?? remaining[index - 1]?.id ?? fallback
}

export const treeWidthLimits = { min: 200, max: 380, initial: 266 } as const

export const clampTreeWidth = (width: number) => Math.min(treeWidthLimits.max, Math.max(treeWidthLimits.min, Math.round(width)))
