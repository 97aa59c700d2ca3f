// The sentences plans refuse or flag with, each written once.
#pragma once

#include <string_view>

namespace velk::planning::messages {

inline constexpr std::string_view keysIncompatible = "来源与目标的主键定义不兼容";
inline constexpr std::string_view sourceKeysUnfit = "来源数据存在空主键、重复主键或主键值不适合目标字段";
inline constexpr std::string_view writeModeInvalid = "写入方式无效";
inline constexpr std::string_view targetTableMissing = "目标表尚不存在或同名对象不是表，请先同步表结构";
inline constexpr std::string_view preserveNeedsNativeFields = "保留目标本地字段需要同库且已验证的同名原生字段、匹配的主键和按主键更新";
inline constexpr std::string_view targetForeignKeysTruncate = "目标表涉及外键，需要先核对清空范围和依赖关系";
inline constexpr std::string_view targetRowsUnread = "尚未读取目标数据，请重新比对";
inline constexpr std::string_view sourceRowsIncomplete = "尚未读取完整来源数据，请重新比对";
inline constexpr std::string_view preserveUnavailable = "当前目标不能保留本地字段，请重新比对";
inline constexpr std::string_view preserveUnconfirmed = "计划缺少保留目标本地字段的确认，请重新比对";
inline constexpr std::string_view preserveNeedsFullCompare = "保留目标本地字段需要完整比对来源和目标数据";
inline constexpr std::string_view skippedRowsChanged = "跳过的来源行已经变化，请重新比对";
inline constexpr std::string_view preserveOnlyMatched = "保留目标本地字段仅允许更新主键已匹配的已有行";
inline constexpr std::string_view readBackMismatch = "更新计划的目标读回值与实际字段变更不一致";
inline constexpr std::string_view enginesInvalid = "同步目标或来源类型无效";
inline constexpr std::string_view syncKindInvalid = "同步类型无效";
inline constexpr std::string_view preserveDataOnly = "保留目标本地字段仅适用于数据同步";
inline constexpr std::string_view ruleDirectionMismatch = "字段类型规则的转换方向与来源或目标不匹配";
inline constexpr std::string_view packageKindMismatch = "版本包类型与当前同步方式不一致";
inline constexpr std::string_view sourceTableNameInvalid = "来源含无效表名";
inline constexpr std::string_view sparseVectorSameEngine = "openGauss 原生稀疏向量仅支持同库同步";
inline constexpr std::string_view sparseVectorVersions = "来源和目标需要使用已验证的 openGauss Lite 7.0.0-RC1 A 模式，请重新采集或手工处理稀疏向量";
inline constexpr std::string_view uniqueKeyCycle = "唯一索引键值存在循环依赖，需要手工处理";
inline constexpr std::string_view lookupRowsFailure = "存在空主键、重复主键或主键值不符合目标字段类型";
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
inline constexpr std::string_view dropOnTargetOnly = "此字段只能在目标库手工删除";
inline constexpr std::string_view columnDependentsManual = "字段有索引、约束或生成定义，需要先在目标库核对";
inline constexpr std::string_view structureNeedsManual = "结构计划包含需要手工处理的变更";
inline constexpr std::string_view readBackRowsDiffer = "目标表回读数据与预期不一致，请核对字段值和重复记录";
inline constexpr std::string_view readBackKeyDiffers = "目标表主键定义与预期不一致";
inline constexpr std::string_view readBackForeignKeysDiffer = "目标外键定义与预期不一致";
inline constexpr std::string_view readBackViewDiffers = "目标视图定义与预期不一致";
inline constexpr std::string_view writeModeUnverifiable = "写入方式无效，无法核验";
inline constexpr std::string_view preservedFieldsNoKey = "目标本地字段缺少可核验的主键";
inline constexpr std::string_view readBackValuesDiffer = "目标表回读数据与预期不一致，请核对主键对应的字段值";
inline constexpr std::string_view writtenObjectMissing = "写入后未找到预期类型的目标对象";
inline constexpr std::string_view targetRowsIncomplete = "未读到完整的目标数据，无法核验";
inline constexpr std::string_view preservedFieldTypeChanged = "目标本地字段的原生目录类型已经变化，无法核验";

}  // namespace velk::planning::messages
