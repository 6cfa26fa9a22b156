// The rule tables' models, without a display: filled from the configuration,
// changed by the daemon's acknowledgements and by the switch, each checked by
// Qt's model tester as it changes.
#include <QAbstractItemModelTester>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "daemon_messages.h"
#include "rule_models.h"

// Texts as a person reads them in a failure.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Every complaint of the model tester, collected while a test runs.
class TesterComplaints {
  public:
    TesterComplaints() {
        complaints_.clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) {
                complaints_.push_back(text.toStdString());
            });
    }
    ~TesterComplaints() { qInstallMessageHandler(previous_); }
    const std::vector<std::string>& all() const { return complaints_; }

  private:
    static inline std::vector<std::string> complaints_;
    QtMessageHandler previous_;
};

std::vector<QString> RowTexts(const QAbstractItemModel& model, int row) {
    std::vector<QString> texts;
    for (int column = 0; column < model.columnCount(); ++column) {
        texts.push_back(model.index(row, column).data().toString());
    }
    return texts;
}

int ActionAt(const QAbstractItemModel& model, int row) {
    return model.index(row, 0).data(kActionRole).toInt();
}

PageChange Change(PageChange::Kind kind, const char* text1, const char* text2 = "") {
    return PageChange(kind, text1, text2);
}

TEST(RuleModels, ProgramsFromTheConfigurationThenAsTheDaemonAcknowledges) {
    TesterComplaints complaints;
    RuleList rules = {new _S_FIREWALL_RULE(PROGRAM_RULE, "curl", "/usr/bin/curl"),
                      new _S_FIREWALL_RULE(PORT_RULE, nullptr, nullptr)};
    rules.front()->psProgRule->eAction = ACT_ALLOW;
    ProgramRuleModel model;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    model.load(rules);
    FreeRuleList(rules);
    ASSERT_EQ(model.rowCount(), 1);  // the port rule is not the page's
    EXPECT_EQ(RowTexts(model, 0), (std::vector<QString>{"curl", "/usr/bin/curl", "Allow"}));
    EXPECT_EQ(model.index(0, ProgramRuleModel::kName).data(Qt::ToolTipRole),
              "<p style=\"white-space:pre\">/usr/bin/curl</p>");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal), "Program Name");

    PageChange added = Change(PageChange::AddProgram, "nc", "/usr/bin/nc");
    added.action = ACT_BLOCK;
    EXPECT_TRUE(model.apply(added));
    EXPECT_EQ(RowTexts(model, 1), (std::vector<QString>{"nc", "/usr/bin/nc", "Block"}));
    EXPECT_EQ(ActionAt(model, 1), ACT_BLOCK);
    // Names compare without regard to case, as the daemon's rules do.
    EXPECT_EQ(model.find("CURL"), 0);
    model.setAction(0, ACT_BLOCK);
    EXPECT_EQ(RowTexts(model, 0)[2], "Block");
    EXPECT_TRUE(model.apply(Change(PageChange::DeleteProgram, "Curl")));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.at(0).name, "nc");
    // What is not a program change leaves it alone; so does a deletion of a
    // program it does not hold.
    EXPECT_FALSE(model.apply(Change(PageChange::AddPort, "8080")));
    EXPECT_TRUE(model.apply(Change(PageChange::DeleteProgram, "ssh")));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(complaints.all(), std::vector<std::string>{});
}

// A program's name and path are whatever a local user named a file: shown on
// one line, and a tool tip never takes them as markup.
TEST(RuleModels, NamesFromOutsideAreOneLineOfPlainText) {
    ProgramRuleModel model;
    model.add({"<b>firefox</b>\nupdate", "/tmp/a\tb/<i>x</i>", ACT_BLOCK});
    const QString replaced(QChar::ReplacementCharacter);
    EXPECT_EQ(RowTexts(model, 0),
              (std::vector<QString>{"<b>firefox</b>" + replaced + "update",
                                    "/tmp/a" + replaced + "b/<i>x</i>", "Block"}));
    EXPECT_EQ(model.index(0, ProgramRuleModel::kName).data(Qt::ToolTipRole),
              "<p style=\"white-space:pre\">/tmp/a" + replaced + "b/&lt;i&gt;x&lt;/i&gt;</p>");
    EXPECT_EQ(model.at(0).name, "<b>firefox</b>\nupdate");  // kept as the daemon named it
}

TEST(RuleModels, PortsAreAddedModifiedAndDeletedByPortAndProtocol) {
    TesterComplaints complaints;
    PortRuleModel model;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    const struct {
        const char* port;
        _E_PROTOCOL protocol;
        _E_INTERNET_ACT action;
    } added[] = {{"8080", PROTO_TCP, ACT_BLOCK},
                 {"8080", PROTO_UDP, ACT_ALLOW},
                 {"5353", PROTO_TCP_UDP, ACT_ALLOW}};
    for (const auto& rule : added) {
        PageChange change = Change(PageChange::AddPort, rule.port);
        change.protocol = rule.protocol;
        change.action = rule.action;
        EXPECT_TRUE(model.apply(change));
    }
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(RowTexts(model, 2), (std::vector<QString>{"5353", "TCP/UDP", "Allow"}));

    // Modify finds the old rule by port and protocol: the UDP one, not the TCP.
    PageChange modified = Change(PageChange::ModifyPort, "8443", "8080");
    modified.protocol = PROTO_TCP;
    modified.oldProtocol = PROTO_UDP;
    modified.action = ACT_BLOCK;
    EXPECT_TRUE(model.apply(modified));
    EXPECT_EQ(RowTexts(model, 0), (std::vector<QString>{"8080", "TCP", "Block"}));
    EXPECT_EQ(RowTexts(model, 1), (std::vector<QString>{"8443", "TCP", "Block"}));
    // The clash check sees what the table shows.
    EXPECT_TRUE(isPortRuleExist(model.listed(), 8443, PROTO_TCP_UDP));
    EXPECT_FALSE(isPortRuleExist(model.listed(), 8443, PROTO_UDP));

    PageChange deleted = Change(PageChange::DeletePort, "8080");
    deleted.protocol = PROTO_TCP;
    EXPECT_TRUE(model.apply(deleted));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.at(0).port, 8443);
    EXPECT_EQ(complaints.all(), std::vector<std::string>{});
}

TEST(RuleModels, AddressesAndRangesAsTheDaemonAcknowledges) {
    TesterComplaints complaints;
    RuleList rules = {new _S_FIREWALL_RULE(IP_RULE, "10.1.1.1", ""),
                      new _S_FIREWALL_RULE(IP_RANGE_RULE, "10.2.0.1", "10.2.0.9")};
    rules.front()->psFirstNetRule->eAction = ACT_ALLOW;
    rules.back()->psFirstNetRule->eAction = ACT_BLOCK;
    IpRuleModel model;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    model.load(rules);
    FreeRuleList(rules);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(RowTexts(model, 0), (std::vector<QString>{"10.1.1.1", "Allow"}));
    EXPECT_EQ(RowTexts(model, 1), (std::vector<QString>{"10.2.0.1-10.2.0.9", "Block"}));
    EXPECT_EQ(validateIP(model.listed(), "10.2.0.5", ""), IP_OVERLAP);

    // The range becomes a single address; a second address left in the old
    // single rule's record does not keep it from being found.
    PageChange modified = Change(PageChange::ModifyIp, "10.3.0.1", "");
    modified.type = IP_RULE;
    modified.action = ACT_ALLOW;
    modified.text3 = "10.2.0.1";
    modified.text4 = "10.2.0.9";
    modified.oldType = IP_RANGE_RULE;
    EXPECT_TRUE(model.apply(modified));
    EXPECT_EQ(RowTexts(model, 1), (std::vector<QString>{"10.3.0.1", "Allow"}));
    PageChange again = Change(PageChange::ModifyIp, "10.4.0.1", "");
    again.type = IP_RULE;
    again.text3 = "10.3.0.1";
    again.text4 = "10.3.0.1";
    again.oldType = IP_RULE;
    EXPECT_TRUE(model.apply(again));
    EXPECT_EQ(model.at(1).first, "10.4.0.1");

    PageChange deleted = Change(PageChange::DeleteIp, "10.1.1.1", "");
    EXPECT_TRUE(model.apply(deleted));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.at(0).first, "10.4.0.1");
    EXPECT_EQ(complaints.all(), std::vector<std::string>{});
}

}  // namespace
