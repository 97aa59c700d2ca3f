// What the examples dialog and the one-type trial show of a conversion.
import type { RuleExampleGroup, RuleMapping, RuleSet, RuleTrialResult } from '@/api/records'
import { targetDisplay } from './coverage'

export function matchLabel(match: string, rule: Pick<RuleSet, 'builtIn'> | undefined): string {
  switch (match) {
    case 'builtin':
      return rule && !rule.builtIn ? '回退到内置规则' : '内置转换'
    case 'field':
      return '指定字段规则'
    case 'general':
      return '通用规则'
    case 'special':
      return '特殊规则'
    default:
      return match
  }
}

export function resultTarget(result: RuleTrialResult): { target: string; candidate: string } {
  if (result.available && result.targetType) return { target: result.targetType, candidate: '' }
  return { target: '待处理', candidate: result.targetType ? `候选声明 ${result.targetType}` : '' }
}

export const mappingLine = (mapping: RuleMapping) => `${mapping.sourceType} → ${targetDisplay(mapping)}`

/** The condition and parameter policy of a mapping, else the basis of the result. */
export function detailLine(result: RuleTrialResult): string {
  const mapping = result.mapping
  if (!mapping) return result.basis
  const condition = mapping.condition.trim()
  const shown = condition.toLowerCase() === 'unsigned' ? '无符号' : condition.toLowerCase() === 'signed' ? '有符号' : condition
  const strategy = mapping.parameters === 'inherit' && !mapping.targetType.includes('(') ? '继承源参数' : '固定声明'
  return [shown, strategy].filter((part) => part !== '').join(' · ')
}

export function shapeLine(result: RuleTrialResult): string {
  const s = result.sourceShape
  const t = result.targetShape
  if (!s || !t) return ''
  return ` 整数位 ${s.integerDigits} → ${t.integerDigits}，小数位 ${s.fractionalDigits} → ${t.fractionalDigits}。 `
}

const squeeze = (text: string) => text.toUpperCase().replace(/\s+/g, '')

export function exampleGroupMatches(group: RuleExampleGroup, search: string, rule: Pick<RuleSet, 'builtIn'> | undefined): boolean {
  const wanted = squeeze(search)
  if (wanted === '') return true
  if (squeeze(group.sourceType).includes(wanted)) return true
  return (group.examples ?? []).some((e) =>
    [e.sourceType, e.targetType, e.mapping?.condition ?? '', e.basis, e.reason, matchLabel(e.match, rule)].some((text) =>
      squeeze(text ?? '').includes(wanted),
    ),
  )
}
