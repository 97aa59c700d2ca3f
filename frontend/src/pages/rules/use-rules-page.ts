// The state of the rules page, gathered from its tabs, drafts and dialogs. The
// page provides it once; its parts inject it rather than passing each piece down.
import { sharedState } from '../../composables/shared-state'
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

const shared = sharedState<RulesPage>('rules-page')

/** Creates the page state and hands it to the parts below. */
export function provideRulesPage(): RulesPage {
  return shared.provide(useRulesPage())
}

export const injectRulesPage = shared.inject
