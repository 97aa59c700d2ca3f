// The state of the rules page, gathered from its tabs, drafts and dialogs. The
// page provides it once; its parts inject it rather than passing each piece down.
import { inject, provide, type InjectionKey } from 'vue'
import { useRuleDialogs } from './use-rule-dialogs'
import { useRuleDrafts } from './use-rule-drafts'
import { useRuleTabs } from './use-rule-tabs'

export type { DetailTab, EditorTab, ImportTab, LearnTab, Tab } from './use-rule-tabs'

export function useRulesPage() {
  const tabs = useRuleTabs()
  const drafts = useRuleDrafts(tabs)
  return { ...tabs, ...drafts, ...useRuleDialogs(tabs, drafts) }
}

export type RulesPage = ReturnType<typeof useRulesPage>

const rulesPageKey: InjectionKey<RulesPage> = Symbol('rules-page')

/** Creates the page state and hands it to the parts below. */
export function provideRulesPage(): RulesPage {
  const page = useRulesPage()
  provide(rulesPageKey, page)
  return page
}

export function injectRulesPage(): RulesPage {
  const page = inject(rulesPageKey)
  if (!page) throw new Error('a rules page part outside the rules page')
  return page
}
