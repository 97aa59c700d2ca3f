// The rule-set operations that the rules page's tabs share: saving with the
// page's feedback, deleting, exporting and loading a rule-set file into an
// import tab.
import { errorMessage } from '@/api/client'
import type { RuleSet } from '@/api/records'
import { saveJsonFile } from '@/files/save-file'
import { deepCopy, makeId } from '@/lib/values'
import type { WorkspaceStore } from '@/store/workspace'
import {
  hasDuplicateName,
  normalizeMapping,
  parseRuleSetFile,
  ruleSetFileContent,
  ruleSetFileName,
  RuleFileError,
  uniqueRuleSetName,
  validateRuleSet,
} from './rule-sets'

export interface Feedback {
  text: string
  error: boolean
}

/** What a saving tab holds; the page owns these records. */
export interface SavingTab {
  id: string
  saving: boolean
  error: string
}

/** What the operations need of the rules page. */
export interface RulesPageContext {
  store: Pick<WorkspaceStore, 'state' | 'saveRuleSet' | 'removeRuleSet'>
  feedback: Feedback
  activeTabId: () => string
  /** Opens the detail tab of a set; activates it only when asked. */
  openDetail: (ruleId: string, activate: boolean) => void
  closeTab: (tabId: string) => void
  /** Closes the detail tab of a set; tells whether it was the active tab. */
  closeDetail: (ruleId: string) => boolean
  showLibrary: (sourceEngine: string, targetEngine: string) => void
}

export type SaveVerb = '已保存' | '已导入' | '已保存学习草稿'

export async function saveRuleSetFromTab(
  page: RulesPageContext,
  tab: SavingTab,
  set: RuleSet,
  verb: SaveVerb,
  previousRule?: RuleSet,
): Promise<boolean> {
  if (tab.saving) return false
  tab.saving = true
  tab.error = ''
  try {
    const wasActive = page.activeTabId() === tab.id
    await page.store.saveRuleSet(set, previousRule)
    page.openDetail(set.id, wasActive)
    page.closeTab(tab.id)
    page.feedback.text = `${verb}「${set.name}」。`
    page.feedback.error = false
    return true
  } catch (error) {
    tab.error = errorMessage(error, '无法保存规则集，请重试。')
    return false
  } finally {
    tab.saving = false
  }
}

const trimmedOrAbsent = (value: string | undefined) => {
  const text = (value ?? '').trim()
  return text === '' ? undefined : text
}

/** The set an editor tab saves, or the message that stops it. */
export function editorSet(draft: RuleSet, ruleSets: readonly RuleSet[]): RuleSet | string {
  draft.name = draft.name.trim()
  const problem = validateRuleSet(draft)
  if (problem) return problem.message
  if (hasDuplicateName(ruleSets, draft)) return '该方向已存在同名规则集。'
  const set: RuleSet = {
    ...deepCopy(draft),
    id: draft.id || makeId('rule'),
    mode: draft.mode.trim(),
    sourceVersion: draft.sourceVersion.trim(),
    targetVersion: draft.targetVersion.trim(),
    mappings: (draft.mappings ?? []).map(normalizeMapping),
  }
  const description = trimmedOrAbsent(draft.description)
  if (description === undefined) delete set.description
  else set.description = description
  return set
}

/** The set an import tab saves, or the message that stops it. */
export function importedSet(draft: RuleSet, ruleSets: readonly RuleSet[]): RuleSet | string {
  draft.name = draft.name.trim()
  const problem = validateRuleSet(draft)
  if (problem) return problem.message
  if (hasDuplicateName(ruleSets, draft)) return '该方向已存在同名规则集。请修改规则集名称。'
  return { ...deepCopy(draft), mappings: (draft.mappings ?? []).map(normalizeMapping) }
}

let deleting = false

/** Deletes a user set; gives the message to show in the dialog, or "" on success. */
export async function deleteRuleSet(page: RulesPageContext, set: RuleSet): Promise<string> {
  if (set.builtIn || deleting) return ''
  deleting = true
  try {
    await page.store.removeRuleSet(set.id)
    if (page.closeDetail(set.id)) page.showLibrary(set.sourceEngine, set.targetEngine)
    page.feedback.text = `已删除「${set.name}」。`
    page.feedback.error = false
    return ''
  } catch (error) {
    return errorMessage(error, '无法删除规则集，请重试。')
  } finally {
    deleting = false
  }
}

const exporting = new Set<string>()

export async function exportRuleSet(feedback: Feedback, set: RuleSet): Promise<void> {
  if (exporting.has(set.id)) return
  exporting.add(set.id)
  feedback.text = ''
  feedback.error = false
  try {
    await saveJsonFile(ruleSetFileName(set.name), ruleSetFileContent(set))
    feedback.text = `已导出「${set.name}」。`
  } catch {
    feedback.text = `无法导出规则集「${set.name}」，请重试。`
    feedback.error = true
  } finally {
    exporting.delete(set.id)
  }
}

/** An import tab as far as loading a file goes. */
export interface ImportTab extends SavingTab {
  revision: number
  busy: boolean
  fileName: string
  nameInFile: string
  draft?: RuleSet
}

export async function loadRuleFile(tab: ImportTab, input: HTMLInputElement, ruleSets: readonly RuleSet[]): Promise<void> {
  const file = input.files?.[0]
  input.value = ''
  if (!file) return
  const revision = ++tab.revision
  tab.error = ''
  if (!tab.draft) tab.fileName = file.name
  tab.busy = true
  let message: string
  try {
    const text = await file.text()
    if (tab.revision !== revision) return
    let value: unknown
    try {
      value = JSON.parse(text)
    } catch {
      throw new RuleFileError('文件不是有效的 JSON。')
    }
    const draft = parseRuleSetFile(value)
    tab.fileName = file.name
    tab.nameInFile = draft.name
    draft.name = uniqueRuleSetName(ruleSets, draft.name, draft.sourceEngine, draft.targetEngine)
    tab.draft = draft
    tab.error = validateRuleSet(draft)?.message ?? ''
    return
  } catch (error) {
    if (tab.revision !== revision) return
    message = error instanceof RuleFileError ? error.message : '无法读取规则文件。'
    tab.error = tab.draft ? `无法用「${file.name}」替换当前规则文件。${message}` : message
  } finally {
    if (tab.revision === revision) tab.busy = false
  }
}
