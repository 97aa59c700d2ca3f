// The sentences plans refuse or flag with, each written once; those that
// name a table's parts are built here from them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velk::planning::messages {

// These constants carry no closing full stop, since issueSeparator supplies one between issues.
// Keep that when adding a sentence, or joined refusals get doubled punctuation.
inline constexpr std::string_view keysIncompatible = "来源与目标的主键定义不兼容";
// Names the source as its subject, unlike lookupRowsFailure, which reports similar key faults
// without saying whose rows they are.
inline constexpr std::string_view sourceKeysUnfit = "来源数据存在空主键、重复主键或主键值不适合目标字段";
inline constexpr std::string_view writeModeInvalid = "写入方式无效";
// Says only that the mode is invalid; writeModeUnverifiable adds that the result therefore cannot
// be verified.
inline constexpr std::string_view targetTableMissing = "目标表尚不存在或同名对象不是表，请先同步表结构";
// Lists the conditions together: same engine, verified native fields of the same name, matching
// keys and update by key. They correspond to the tests in localPreservationCandidates, which
// returns an empty list without saying which one failed.
inline constexpr std::string_view preserveNeedsNativeFields =
    "保留目标本地字段需要同库且已验证的同名原生字段、匹配的主键和按主键更新";
inline constexpr std::string_view targetForeignKeysTruncate = "目标表涉及外键，需要先核对清空范围和依赖关系";
// Concerns target rows that were not read at all; the next sentence concerns source rows that were
// read only in part.
inline constexpr std::string_view targetRowsUnread = "尚未读取目标数据，请重新比对";
inline constexpr std::string_view sourceRowsIncomplete = "尚未读取完整来源数据，请重新比对";
// Returned when preservation was asked for but the recomputed candidates are empty or differ from
// the plan, the table is non-transactional, or the configured write mode does not fit.
inline constexpr std::string_view preserveUnavailable = "当前目标不能保留本地字段，请重新比对";
// The opposite case: the plan holds preserved fields or skipped rows, but the config does not ask
// for preservation.
inline constexpr std::string_view preserveUnconfirmed = "计划缺少保留目标本地字段的确认，请重新比对";
// Returned when the source rows, the target table or its rows are absent, since unmatched and
// stale rows could not be found without both sides.
inline constexpr std::string_view preserveNeedsFullCompare = "保留目标本地字段需要完整比对来源和目标数据";
// The count of source keys without a target row no longer equals the one in the plan. A plan made
// with 1 skipped row is refused when 2 are found.
inline constexpr std::string_view skippedRowsChanged = "跳过的来源行已经变化，请重新比对";
// Covers several causes: a change that is no update, a key missing on either side, a repeated key,
// or a before image that is empty or differs from the target row.
inline constexpr std::string_view preserveOnlyMatched = "保留目标本地字段仅允许更新主键已匹配的已有行";
// Returned when the target row overlaid with the written fields does not give the digest of the
// after image.
inline constexpr std::string_view readBackMismatch = "更新计划的目标读回值与实际字段变更不一致";
inline constexpr std::string_view enginesInvalid = "同步目标或来源类型无效";
inline constexpr std::string_view syncKindInvalid = "同步类型无效";
inline constexpr std::string_view preserveDataOnly = "保留目标本地字段仅适用于数据同步";
inline constexpr std::string_view ruleDirectionMismatch = "字段类型规则的转换方向与来源或目标不匹配";
inline constexpr std::string_view packageKindMismatch = "版本包类型与当前同步方式不一致";
inline constexpr std::string_view sourceTableNameInvalid = "来源含无效表名";
// Rules out another engine on either side, whatever the version; the next sentence is about
// version and mode within openGauss.
inline constexpr std::string_view sparseVectorSameEngine = "openGauss 原生稀疏向量仅支持同库同步";
inline constexpr std::string_view sparseVectorVersions =
    "来源和目标需要使用已验证的 openGauss Lite 7.0.0-RC1 A 模式，请重新采集或手工处理稀疏向量";
// An example of such a cycle is two rows swapping unique values: row 1 needs the value row 2 still
// holds and the reverse, so neither update can go first.
inline constexpr std::string_view uniqueKeyCycle = "唯一索引键值存在循环依赖，需要手工处理";
// Has no subject, so it can follow a prefix: inTargetData puts "目标数据" directly in front of it.
inline constexpr std::string_view lookupRowsFailure = "存在空主键、重复主键或主键值不符合目标字段类型";
// The same kind of deadlock through foreign keys inside one table: row A refers to row B and B to
// A, so no insert order satisfies both.
inline constexpr std::string_view selfReferenceCycle = "表内外键引用存在循环依赖，需要手工处理";
inline constexpr std::string_view targetNotReady = "目标表未就绪或来源没有采集数据";
inline constexpr std::string_view updateStepIncomplete = "更新计划缺少主键、原值或写入字段";
inline constexpr std::string_view unknownDataChange = "未知数据变更操作";
inline constexpr std::string_view scopeInvalid = "同步对象或目标范围无效";
inline constexpr std::string_view columnNameInvalid = "表中含无效字段名";
inline constexpr std::string_view viewDefinitionDiffers = "视图定义存在差异，需要手工处理";
inline constexpr std::string_view targetObjectKindDiffers = "目标已有不同类型的同名对象";
inline constexpr std::string_view packageMissingColumns = "包中缺少表字段";
inline constexpr std::string_view compositeKeyManual = "目标复合主键顺序或字段定义需要手工调整";
inline constexpr std::string_view sourceKeyInvalid = "来源主键字段定义无效";
inline constexpr std::string_view sourceForeignKeysManual = "来源表含有需要手工处理的外键依赖";
// Tells the reader where the field can be dropped, while columnDependentsManual says what has to
// be checked before a drop.
inline constexpr std::string_view dropOnTargetOnly = "此字段只能在目标库手工删除";
inline constexpr std::string_view columnDependentsManual = "字段有索引、约束或生成定义，需要先在目标库核对";
inline constexpr std::string_view structureNeedsManual = "结构计划包含需要手工处理的变更";
// Mentions repeated records as well as values, which suits a comparison of whole rows;
// readBackValuesDiffer speaks of the values found under a key.
inline constexpr std::string_view readBackRowsDiffer = "目标表回读数据与预期不一致，请核对字段值和重复记录";
inline constexpr std::string_view readBackKeyDiffers = "目标表主键定义与预期不一致";
inline constexpr std::string_view readBackForeignKeysDiffer = "目标外键定义与预期不一致";
inline constexpr std::string_view readBackViewDiffers = "目标视图定义与预期不一致";
inline constexpr std::string_view writeModeUnverifiable = "写入方式无效，无法核验";
// Without a key a target row cannot be paired with its earlier state, so keeping the original
// value could not be shown.
inline constexpr std::string_view preservedFieldsNoKey = "目标本地字段缺少可核验的主键";
inline constexpr std::string_view readBackValuesDiffer = "目标表回读数据与预期不一致，请核对主键对应的字段值";
inline constexpr std::string_view writtenObjectMissing = "写入后未找到预期类型的目标对象";
inline constexpr std::string_view targetRowsIncomplete = "未读到完整的目标数据，无法核验";
// About the catalog type having changed, as opposed to localFieldUnverifiable, which is about the
// value.
inline constexpr std::string_view preservedFieldTypeChanged = "目标本地字段的原生目录类型已经变化，无法核验";

// The sides a field guard names in its sentence.
inline constexpr std::string_view sideSource = "来源";
// Sides are bare nouns without spaces or punctuation, because they are placed inside a longer
// sentence.
inline constexpr std::string_view sideTarget = "目标";
// Tells the planned target apart from the target as it stands.
inline constexpr std::string_view sidePlannedTarget = "拟写入的目标";
// Between the issues of one table joined into one refusal.
inline constexpr std::string_view issueSeparator = "。";
// Why a stored change list is refused.
inline constexpr std::string_view needsText = "需要字符串";
// A bare label, with no field name or reason attached.
inline constexpr std::string_view newTable = "新增表";
// Can be passed as the constraint of the key checks below, where uniqueIndexName gives the
// matching phrase for an index.
inline constexpr std::string_view primaryKeyName = "主键";
// Notes in a preview where a native binary parameter stands.
inline constexpr std::string_view kingbaseBinaryParameter = "金仓原生二进制参数";
// The preview shows this wording in place of the bytes, so it is text for the reader and not valid
// SQL.
inline constexpr std::string_view openGaussBinaryParameter = "openGauss 原生二进制参数";

namespace detail {
// One allocation: these are built only on the way to a refusal.
inline std::string joined(std::initializer_list<std::string_view> parts) {
  // Sizes are bytes, not characters: "新增索引 " takes 13, four characters of three bytes and a space.
  // Reserving the sum keeps the appends from reallocating.
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part);
  // The result owns a copy, so the parts need to live only until the call returns.
  return text;
}
}  // namespace detail

// Structure actions and their refusals.
inline std::string addSequence(std::string_view column) { return detail::joined({"新增自增序列 ", column}); }
// Separate from addSequence because creating a sequence and tying it to its column are two actions
// in the list.
inline std::string bindSequence(std::string_view column) { return detail::joined({"绑定自增序列 ", column}); }
inline std::string addIndex(std::string_view index) { return detail::joined({"新增索引 ", index}); }
inline std::string addField(std::string_view column) { return detail::joined({"新增字段 ", column}); }
inline std::string dropField(std::string_view column) { return detail::joined({"删除字段 ", column}); }
// Shrinking and growing have their own wording, since a smaller capacity may not hold existing
// values.
inline std::string shrinkField(std::string_view column) { return detail::joined({"缩小字段容量 ", column}); }
inline std::string growField(std::string_view column) { return detail::joined({"扩大字段容量 ", column}); }
// For an index that differs between the sides; indexDefinitionManual is for a definition that
// needs manual work in itself.
inline std::string indexNeedsManualReview(std::string_view index) {
  return detail::joined({"索引 ", index, " 的差异需要手工处理"});
}
inline std::string indexDefinitionManual(std::string_view index) {
  return detail::joined({"索引 ", index, " 的定义需要手工处理"});
}
inline std::string indexColumnInvalid(std::string_view index) {
  return detail::joined({"索引 ", index, " 引用了无效字段"});
}
// Asks for the source structure to be collected again, because the missing catalog type cannot be
// filled in from the column's name.
inline std::string kingbaseJSONUncataloged(std::string_view column) {
  return detail::joined({"字段 ", column, " 的金仓 JSON 缺少原生目录类型，请重新采集来源结构"});
}
inline std::string kingbaseBITUncataloged(std::string_view column) {
  return detail::joined({"字段 ", column, " 的金仓 BIT 缺少原生目录类型，请重新采集来源结构"});
}
// The reason follows the full-width bracket directly, so pass a predicate without a subject:
// "qty", "XID" and "需要手工核对" give "字段 qty（XID）需要手工核对".
inline std::string fieldTypeManual(std::string_view column, std::string_view type, std::string_view reason) {
  return detail::joined({"字段 ", column, "（", type, "）", reason});
}
inline std::string targetTypeNeedsReview(std::string_view column, std::string_view type) {
  return detail::joined({"字段 ", column, " 的目标类型 ", type, " 需要手工核对"});
}
inline std::string generatedFieldManual(std::string_view column) {
  return detail::joined({"生成字段 ", column, " 需要手工处理"});
}
inline std::string catalogDefaultNeedsReview(std::string_view column) {
  return detail::joined({"字段 ", column, " 的目录引用默认值需要手工核对"});
}
inline std::string identityFieldManual(std::string_view column) {
  return detail::joined({"标识字段 ", column, " 的生成方式需要手工处理"});
}
inline std::string defaultNeedsReview(std::string_view column) {
  return detail::joined({"字段 ", column, " 的默认值表达式需要手工核对"});
}
inline std::string autoIncrementExtraDefault(std::string_view column) {
  return detail::joined({"自增字段 ", column, " 含额外默认值，需要手工处理"});
}
// The target's definition comes before the expected one. All three parameters are string views, so
// swapped arguments compile and reverse the meaning: "qty", "INT", "BIGINT" reads as target INT,
// expected BIGINT.
inline std::string fieldDefinitionDiffers(std::string_view column, std::string_view target, std::string_view expected) {
  return detail::joined({"字段 ", column, " 的定义需要手工调整：目标 ", target, "，预期 ", expected});
}
// The short form, for when there are no two definitions to show.
inline std::string fieldDefinitionManual(std::string_view column) {
  return detail::joined({"字段 ", column, " 的定义需要手工调整"});
}
inline std::string autoIncrementNeedsKeyPrefix(std::string_view column) {
  return detail::joined({"字段 ", column, " 的自增定义需要主键前缀，请手工核对"});
}
// Concerns the column's default; emptyTextBecomesNull reports the same conversion for a row's
// value.
inline std::string emptyDefaultBecomesNull(std::string_view column) {
  return detail::joined({"目标兼容模式会将字段 ", column, " 的空字符串默认值写成 NULL"});
}
inline std::string fieldChangeUnreviewed(std::string_view column) {
  return detail::joined({"字段 ", column, " 的变更不在已核对的计划中，请重新比对"});
}

// Data statements and their refusals.
inline std::string cannotTruncate(std::string_view issue) { return detail::joined({issue, "，不能清空目标表"}); }
inline std::string fieldNotInTarget(std::string_view column) {
  return detail::joined({"字段 ", column, " 未在目标表中定义"});
}
// Names only the field; valueOutOfRange also names the type whose limits the value exceeds.
inline std::string valueUnfitForField(std::string_view column) {
  return detail::joined({"字段 ", column, " 的值不符合目标字段类型"});
}
inline std::string protectedOriginalUnverifiable(std::string_view column) {
  return detail::joined({"字段 ", column, " 的目标密态原值无法核验"});
}
// The stale-type sentences ask for a new collection, because a plan built on an outdated catalog
// type could encode values wrongly.
inline std::string kingbaseCatalogTypeStale(std::string_view column) {
  return detail::joined({"字段 ", column, " 的金仓原生目录类型需要重新采集"});
}
inline std::string catalogTypeStale(std::string_view column) {
  return detail::joined({"字段 ", column, " 的原生目录类型需要重新采集"});
}
inline std::string jsonCatalogTypeStale(std::string_view column) {
  return detail::joined({"字段 ", column, " 的 JSON 目录类型需要重新采集"});
}
inline std::string kingbaseBitArrayTypeStale(std::string_view column) {
  return detail::joined({"字段 ", column, " 的金仓位串数组类型需要重新采集"});
}
inline std::string sparseVectorTypeInvalid(std::string_view column) {
  return detail::joined({"字段 ", column, " 的 openGauss 稀疏向量类型无效"});
}
inline std::string targetOriginalMissing(std::string_view column) {
  return detail::joined({"缺少字段 ", column, " 的目标原值"});
}
inline std::string protectedFieldNoTruncate(std::string_view column) {
  return detail::joined({"字段 ", column, " 是密态字段，不能清空目标表"});
}
// Joins without a space, so the issue must read on from "目标数据" as its subject.
inline std::string inTargetData(std::string_view issue) { return detail::joined({"目标数据", issue}); }
inline std::string targetFieldDependencyNeedsReview(std::string_view column) {
  return detail::joined({"目标字段 ", column, " 的自定义类型约束或组合定义仍需核对"});
}
inline std::string catalogReferenceNeedsSameMode(std::string_view column) {
  return detail::joined({"字段 ", column, " 的目录引用需要相同且已知的数据库兼容模式"});
}
inline std::string catalogReferenceNeedsSameEngine(std::string_view column) {
  return detail::joined({"字段 ", column, " 的数据库目录引用需要在同引擎目标中核对"});
}
inline std::string catalogReferenceUnverifiable(std::string_view column) {
  return detail::joined({"字段 ", column, " 缺少可核验的目录引用及定义，请确认引用对象或重新采集离线数据包"});
}
// Schema and name are joined by a plain dot without quoting, for reading only and not for use in
// SQL.
inline std::string targetCatalogReferenceMissing(std::string_view column, std::string_view schema,
                                                 std::string_view name) {
  return detail::joined({"字段 ", column, " 的目标目录引用 ", schema, ".", name, " 缺失或定义不一致"});
}
// verifyPreservedLocalWires returns this both for a value that cannot be encoded and for one that
// differs, so it does not prove that the value changed.
inline std::string localFieldUnverifiable(std::string_view column) {
  return detail::joined({"无法核验目标本地字段 ", column, " 保持原值"});
}
// In validatePreservedChanges the read-only fields are the preserved, key and generated ones; the
// first one found in a write image is named.
inline std::string readOnlyFieldWritten(std::string_view column) {
  return detail::joined({"同步计划试图写入只读字段 ", column, "，请重新比对"});
}

// Row preparation, one value at a time.
inline std::string undeclaredSourceField(std::string_view column) {
  return detail::joined({"来源数据包含未声明的字段 ", column});
}
inline std::string targetFieldMissing(std::string_view column) {
  return detail::joined({"目标缺少字段 ", column, "，请先同步表结构"});
}
inline std::string generatedTargetField(std::string_view column) {
  return detail::joined({"目标字段 ", column, " 的值由数据库生成，需要先核对生成逻辑"});
}
inline std::string targetFieldNeedsValue(std::string_view column) {
  return detail::joined({"目标字段 ", column, " 需要非空值"});
}
// Demands an identical native type for an empty protected value; protectedEmptyOnly refuses
// protected values that are neither empty nor SQL NULL.
inline std::string protectedEmptyNeedsSameType(std::string_view column) {
  return detail::joined({"字段 ", column, " 的空密态值需保留完全相同的原生类型"});
}
inline std::string protectedEmptyOnly(std::string_view column) {
  return detail::joined({"字段 ", column, " 只支持原生空密态值和 SQL NULL，请核对非空值或重新采集来源数据"});
}
// Contains a full stop inside the text, so splitting a joined refusal at issueSeparator would cut
// this issue in two.
inline std::string dependencyNeedsReview(std::string_view column) {
  return detail::joined(
      {"字段 ", column, " 的自定义类型依赖需要核对。枚举须有相同成员及顺序，域须为相同的无约束基础类型"});
}
inline std::string sparsePrecisionUnverifiable(std::string_view column) {
  return detail::joined({"字段 ", column, " 的稀疏向量精度无法核验。请确认来源表有主键，再重新采集数据包"});
}
inline std::string floatCollectionUnverifiable(std::string_view column) {
  return detail::joined({"字段 ", column, " 的浮点集合精度无法核验，请重新从来源数据库采集数据包"});
}
inline std::string duplicateJSONMembers(std::string_view column, std::string_view type) {
  return detail::joined({"字段 ", column, " 的原生 JSON 含重名键，目标类型 ", type, " 无法保留这些成员"});
}
inline std::string bitArrayUnnative(std::string_view column) {
  return detail::joined({"字段 ", column, " 的位串数组缺少原生数据，请重新采集来源数据或生成离线数据包"});
}
inline std::string sparseVectorUnnative(std::string_view column) {
  return detail::joined({"字段 ", column, " 的稀疏向量缺少原生二进制数据，请重新采集来源数据"});
}
// Source type first, then target type; both are string views, so the compiler does not catch a
// swap.
inline std::string sourceTypeIncompatible(std::string_view column, std::string_view source, std::string_view target) {
  return detail::joined({"字段 ", column, " 的来源类型 ", source, " 与目标类型 ", target, " 不兼容"});
}
inline std::string valueOutOfRange(std::string_view column, std::string_view type) {
  return detail::joined({"字段 ", column, " 的值超出目标类型 ", type, " 的允许范围"});
}
inline std::string emptyTextBecomesNull(std::string_view column) {
  return detail::joined({"目标兼容模式会将字段 ", column, " 的空字符串写成 NULL"});
}
inline std::string targetValueUnverifiable(std::string_view column) {
  return detail::joined({"无法核验字段 ", column, " 当前在目标表中的值"});
}

// Key checks; `constraint` is the primary key's or a unique index's name.
inline std::string uniqueIndexName(std::string_view index) { return detail::joined({"唯一索引 ", index}); }
inline std::string uniqueIndexUncheckable(std::string_view index) {
  return detail::joined({"唯一索引 ", index, " 使用无法预检的筛选条件或表达式"});
}
inline std::string uniqueIndexColumnsInvalid(std::string_view index) {
  return detail::joined({"唯一索引 ", index, " 的字段定义无效"});
}
// The constraint is placed directly after "的": primaryKeyName gives "无法核对来源数据的主键".
inline std::string sourceConstraintUncheckable(std::string_view constraint) {
  return detail::joined({"无法核对来源数据的", constraint});
}
inline std::string sourceConstraintDuplicates(std::string_view constraint) {
  return detail::joined({"来源数据的", constraint, "有重复值"});
}
inline std::string targetDataConstraintUncheckable(std::string_view constraint) {
  return detail::joined({"无法核对目标数据的", constraint});
}
// The constraint opens the sentence here, so it must be able to stand as the subject.
inline std::string constraintConflictsWithTarget(std::string_view constraint) {
  return detail::joined({constraint, "与目标表已有记录冲突"});
}
inline std::string targetTableConstraintUncheckable(std::string_view constraint) {
  return detail::joined({"无法核对目标表的", constraint});
}
inline std::string targetTableConstraintDuplicates(std::string_view constraint) {
  return detail::joined({"目标表的", constraint, "存在重复值"});
}
// The sentences about values after the write are separate from those on existing target rows,
// since a table can hold unique values now and duplicates once the changes are applied.
inline std::string constraintAfterWriteUncheckable(std::string_view constraint) {
  return detail::joined({"无法核对", constraint, "写入之后的值"});
}
inline std::string constraintDuplicatesAfterWrite(std::string_view constraint) {
  return detail::joined({constraint, "写入后会有重复值"});
}

// Read-back verification.
inline std::string targetFieldDiffers(std::string_view column) {
  return detail::joined({"目标字段 ", column, " 的定义与预期不一致"});
}
inline std::string targetIndexDiffers(std::string_view index) {
  return detail::joined({"目标索引 ", index, " 的定义与预期不一致"});
}
inline std::string targetFieldUnselected(std::string_view column) {
  return detail::joined({"目标字段 ", column, " 存在，与选定的结构变更不一致"});
}
// The row count read comes before the expected one. The temporary strings live until the end of
// the full expression, so the views into them stay valid while joined copies them.
inline std::string readBackRowCount(std::size_t got, std::size_t expected) {
  return detail::joined({"目标表回读得到 ", std::to_string(got), " 行，预期为 ", std::to_string(expected), " 行"});
}

}  // namespace velk::planning::messages
