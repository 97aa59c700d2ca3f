// The sentences a conversion refuses or flags a column with, each written
// once. The notes and examples of the built-in rule sets are their data and
// stay with them.
#pragma once

#include <string>
#include <string_view>

namespace velk::rules::messages {

// How a sentence names its column; the trial recognises the two forms.
inline std::string column(std::string_view name) { return std::string("字段 ").append(name); }
// Adds the type in full-width brackets: name a and type OID give 字段 a（OID）. append() returns a
// reference to the temporary string, and returning by value copies the text out before that
// temporary ends.
inline std::string columnWithType(std::string_view name, std::string_view type) {
  return column(name).append("（").append(type).append("）");
}
// The trial's words for the column and the type it tried.
inline constexpr std::string_view thisColumn = "该字段";
inline constexpr std::string_view thisType = "该类型";
// The side a sentence speaks of, in front of column().
inline constexpr std::string_view sourceSide = "来源";

// Column conversion.
inline std::string sparseVectorSameEngine(std::string_view name) {
  return column(name).append(" 的原生稀疏向量当前仅支持 openGauss 同库同步");
}
inline std::string identityManual(std::string_view name) {
  // Opens with its own word instead of calling column(), yet the text still contains 字段 and the
  // name just as column() writes them.
  return std::string("标识字段 ").append(name).append(" 的跨库生成方式需要手工处理");
}
inline std::string catalogReferenceNotPortable(std::string_view name) {
  return column(name).append(" 的数据库目录引用不能直接跨引擎转换");
}
inline std::string protectedNotPortable(std::string_view name) {
  return column(name).append(" 的密态类型不能直接跨数据库引擎转换");
}
inline std::string bareProtectedSameType(std::string_view name) {
  return column(name).append(" 的裸密态列必须保留完全相同的原生类型");
}
inline std::string kingbaseBitUncatalogued(std::string_view name) {
  return column(name).append(" 的金仓 BIT 缺少原生目录类型，请重新采集来源结构");
}
// The reason is appended last after a space, so it has to read as the rest of the sentence and not
// as a sentence of its own.
inline std::string targetTypeRefused(std::string_view name, std::string_view target, std::string_view reason) {
  return column(name).append(" 的目标类型 ").append(target).append(" ").append(reason);
}
inline std::string targetCatalogReferenceManual(std::string_view name) {
  return column(name).append(" 的目标目录引用需要手工核对");
}
inline std::string protectedNotTarget(std::string_view name) {
  return column(name).append(" 的密态类型不能作为跨数据库引擎的转换目标");
}
// Takes no target type because the text names TIME on both sides: one is a duration that may be
// negative or exceed 24 hours, the other a time of day.
inline std::string kingbaseTimeRange(std::string_view name) {
  return column(name).append(" 的金仓 TIME 可以保存负时长及超过 24 小时的值，目标 TIME 是时钟时间");
}
inline std::string kingbaseNativeUnchecked(std::string_view name, std::string_view target) {
  return column(name).append(" 的金仓原生类型 ").append(target).append(" 需要核对跨库约束");
}
// The name opens the sentence as passed, without the word column() puts in front. A caller that
// wants that word has to include it in the name.
inline std::string targetTypeManual(std::string_view name, std::string_view target) {
  return std::string(name).append(" 的目标类型 ").append(target).append(" 需要手工核对");
}
inline std::string timestampZoneLost(std::string_view name, std::string_view target) {
  return column(name).append(" 的目标类型 ").append(target).append(" 无法保留金仓 TIMESTAMP 的绝对时间和秒精度");
}
// For a target that counts bytes. With three-byte UTF-8 characters, a limit of 10 bytes holds only
// 3 of them, so a source text of 10 characters would not fit; hence the advice on CHAR semantics.
inline std::string targetLengthInBytes(std::string_view name, std::string_view target) {
  return column(name)
      .append(" 的目标类型 ")
      .append(target)
      .append(" 按字节限制长度，不能保证保留来源字符；请使用 CHAR 长度语义");
}
// The reverse case, where the source counts bytes and the target characters. Ten three-byte
// characters satisfy a target limit of 10 but not a source limit of 10 bytes, so the target would
// accept values the source refuses.
inline std::string lengthUnitsDiffer(std::string_view name, std::string_view source, std::string_view target) {
  return column(name)
      .append(" 的来源类型 ")
      .append(source)
      .append(" 按字节限制长度，目标类型 ")
      .append(target)
      .append(" 按字符限制，无法保留相同的长度约束");
}
// Like targetTypeManual, this puts the name first without a prefix.
inline std::string targetNarrows(std::string_view name, std::string_view target) {
  return std::string(name).append(" 的 ").append(target).append(" 会缩小来源字段的范围");
}
inline std::string conflictingRules(std::string_view name, std::string_view declaration) {
  return std::string(name).append(" 的 ").append(declaration).append(" 命中多个冲突规则");
}
// The reason goes inside the brackets, so it is a short fragment such as precisionRange() builds,
// without a closing full stop.
inline std::string targetOutOfRange(std::string_view name, std::string_view target, std::string_view engine,
                                    std::string_view reason) {
  return column(name)
      .append(" 的目标类型 ")
      .append(target)
      .append(" 超出 ")
      .append(engine)
      .append(" 支持的范围（")
      .append(reason)
      .append("）");
}
// Schema and type are joined by a dot whatever they hold; an empty schema still leaves the dot in
// front of the type.
inline std::string dependencyFirst(std::string_view name, std::string_view typeSchema, std::string_view type) {
  return column(name)
      .append(" 引用类型 ")
      .append(typeSchema)
      .append(".")
      .append(type)
      .append("，需先在目标库建立并核对该类型及其依赖");
}

// Protected columns; the side comes first.
inline std::string protectedUnproven(std::string_view side, std::string_view name) {
  // The side is joined without a space: sourceSide and name a give 来源字段 a.
  return std::string(side).append(column(name)).append(" 的密态列缺少裸列及无密钥绑定证明，请重新采集或手工处理");
}
// Names generation, default and primary key together, because the check behind it gives one answer
// for all of them and does not say which one applied.
inline std::string protectedNotPlain(std::string_view side, std::string_view name) {
  return std::string(side).append(column(name)).append(" 的密态列带有生成、默认值或主键定义，需要手工处理");
}

// Why a PostgreSQL-family field needs handling by hand.
inline constexpr std::string_view rowPositionReason = "引用来源表中的物理行位置，需要按业务主键重新定位目标行";
// These reasons are views of string literals, which live as long as the program, so functions may
// return them without copying. pgManualColumnIssue() appends them directly after the bracketed
// type, so each one starts with its verb or subject and carries no column name.
inline constexpr std::string_view transactionReason = "依赖来源库的事务和可见性，目标需要使用本地事务状态";
inline constexpr std::string_view commandReason = "保存来源事务中的命令编号，目标需要按本地命令顺序生成";
inline constexpr std::string_view objectReason = "引用来源库的对象编号，需要核对目标对象，直接复制编号可能指向其他对象";
inline constexpr std::string_view externalFileReason =
    "引用数据库服务器上的外部文件，需要在目标环境手工配置目录并核对文件内容";
inline constexpr std::string_view cursorReason = "引用来源会话的游标，需要在目标会话中重新打开";
inline constexpr std::string_view optimizerStatisticsReason =
    "金仓优化器统计值由数据库根据表数据生成，不能作为普通字段值同步";
inline constexpr std::string_view expressionTreeReason =
    "金仓内部表达式树由数据库根据对象定义生成，不能作为普通字段值同步";
// Used when the type is named SPARSEVEC but its parsed parts do not pass the native sparse type
// check.
inline constexpr std::string_view sparseVectorUnverifiedReason =
    "缺少可核验的稀疏向量原生定义，请重新采集来源结构或数据";
inline constexpr std::string_view digestCentroidsReason = "保存分位统计质心，文本读回会舍入，当前无法无损写入";

// Why no default mapping serves the source type; the type comes first.
inline constexpr std::string_view zeroLength = "长度为 0，目标 CHAR 与 VARCHAR 要求最小长度为 1";
inline constexpr std::string_view varcharNeedsLength = "没有声明长度，目标 VARCHAR 必须指定长度，无法保留来源定义";
inline constexpr std::string_view fixedCharNeedsLength = "没有声明长度，目标定长字符类型无法保留来源定义";
inline constexpr std::string_view durationRange =
    "可以保存负时长和超过 24 小时的值，目标的时钟时间类型无法覆盖来源范围";
inline constexpr std::string_view spatialUnconfirmed = "需要保留空间参考标识和几何定义，目标未确认有等价空间类型";
inline constexpr std::string_view yearRange = "需要保留包括零年在内的 YEAR 值域，目标原生定义不等价";
// Starts with 的, so it attaches to the type name in front as a possessive, unlike its neighbours.
inline constexpr std::string_view hash32Length =
    "的原生值使用 32 个十六进制字符，金仓同名类型要求 64 个字符，无法保留原生哈希定义";
inline constexpr std::string_view stringSemantics = "需要保留 STRING 列的键长度和空字符串语义，目标未确认有等价定义";
inline constexpr std::string_view timeZoneClock = "保存时钟时间和偏移量，目标数据库缺少对应的带时区时钟类型";
inline constexpr std::string_view zonedTimestampRange = "保存带时区的时间点，目标时间点类型的范围不能覆盖来源";
inline constexpr std::string_view unfixedPrecision = "没有固定精度，目标的默认精度会缩小来源可表示的范围";
inline constexpr std::string_view bitLimit = "目标只支持最长 64 位的定长位串";
inline constexpr std::string_view orderedMembers = "需要在目标保留有序成员和字符排序规则，当前未确认等价声明";
inline constexpr std::string_view oceanBaseNative = "是 OceanBase 的原生类型，当前没有经验证的目标等价声明";
inline constexpr std::string_view zeroFill = "包含零填充显示属性，当前映射无法在目标保留";
inline constexpr std::string_view noRuleForDirection = "缺少适用于此方向的字段类型规则，请核对目标声明并配置规则";

// Precision limits of a target.
inline std::string precisionRange(long long max) { return "精度需为 1 至 " + std::to_string(max); }
// A scale may be 0 while a precision starts at 1, so the lower bounds differ: 30 gives 小数位需为 0 至
// 30 here.
inline std::string scaleRange(long long max) { return "小数位需为 0 至 " + std::to_string(max); }

// Trials and learning.
inline constexpr std::string_view declarationUnsupported = "请填写该来源库支持的类型声明。";
// Takes a finished limit text, not a number, and closes with a full stop. The limit 精度需为 1 至 38
// gives 来源类型的精度超出范围（精度需为 1 至 38）。
inline std::string sourcePrecisionOutOfRange(std::string_view limit) {
  return std::string("来源类型的精度超出范围（").append(limit).append("）。");
}
inline constexpr std::string_view sampleSourceManual = "样本源类型需要手工核对。";
inline constexpr std::string_view sampleTargetManual = "样本目标类型需要手工核对。";
// Same shape as sourcePrecisionOutOfRange(), but the opening names the sample, so the two cases
// can be told apart by their text.
inline std::string samplePrecisionOutOfRange(std::string_view limit) {
  return std::string("样本源类型的精度超出范围（").append(limit).append("）。");
}
inline constexpr std::string_view learnedTypeDiffers = "学习映射生成的实际类型与样本目标不同，请核对目标声明。";
inline constexpr std::string_view sampleRangeLost = "样本目标类型无法保留源字段的完整数值范围。";

}  // namespace velk::rules::messages
