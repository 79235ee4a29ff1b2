// SPDX-License-Identifier: GPL-3.0-or-later
// The rules that turn the platform's reports on terminal devices into the
// serial devices offered to the user. Plain C++; no wxWidgets, no system calls.
#include "serial/SerialDevices.h"

#include <algorithm>
#include <cctype>

namespace {

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a USB product string already names its maker, as in "Prolific
// USB-Serial Controller" by "Prolific Technology Inc.": the vendor's first word
// begins the model as a word of its own.
bool ModelNamesVendor(const std::string& model, const std::string& vendor)
{
    const std::string word = vendor.substr(0, vendor.find_first_of(" ,"));
    if (word.empty() || model.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(model[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return model.size() == word.size() || model[word.size()] == ' ';
}

// The kernel's serial-core port types that a PC or a PCI card commonly has.
const char* UartTypeName(int type)
{
    static const char* const names[] = {"",        "8250",  "16450",    "16550",  "16550A", "Cirrus", "16650",
                                        "16650V2", "16750", "Startech", "16C950", "16654",  "16850"};
    if (type > 0 && type < static_cast<int>(sizeof names / sizeof names[0]))
        return names[type];
    if (type == 14)
        return "NS16550A";
    return nullptr;
}

// A serial-core port: one that stands for a UART slot whether or not a UART
// answered there. "ttyS" is the name the 8250 driver gives its ports, also the
// legacy ones it registers on every PC.
bool IsSerialCorePort(const TSerialDeviceReport& report)
{
    return report.uartType != UART_TYPE_UNKNOWN || StartsWith(report.name, "ttyS");
}

bool IsOffered(const TSerialDeviceReport& report)
{
    if (!report.nodePresent || !report.hasParent)
        return false;
    if (IsSerialCorePort(report))
        return report.uartType > 0;
    return true;
}

std::string DescribeDevice(const TSerialDeviceReport& report)
{
    if (!report.description.empty())
        return report.description;
    if (report.onUsb)
    {
        std::string text = report.model;
        if (!report.vendor.empty() && !ModelNamesVendor(report.model, report.vendor))
            text = report.model.empty() ? report.vendor : report.vendor + " " + report.model;
        if (text.empty())
            text = "USB serial device";
        if (!report.serial.empty())
            text += ", serial " + report.serial;
        return text;
    }
    if (report.uartType > 0)
    {
        if (const char* name = UartTypeName(report.uartType))
            return std::string(name) + " UART";
        return report.driver.empty() ? std::string("UART") : "UART (" + report.driver + ")";
    }
    return report.driver.empty() ? std::string("serial device") : "serial device (" + report.driver + ")";
}

// The latency stands in the description, so that the list shows it beside
// the adapter, where two adapters' timers can be compared before a capture.
std::string Describe(const TSerialDeviceReport& report)
{
    std::string text = DescribeDevice(report);
    if (report.latencyTimerMs)
        text += ", " + LatencyTimerText(*report.latencyTimerMs);
    return text;
}

// USB adapters first: they are what a user plugs in for a capture.
int Group(const TSerialDeviceReport& report)
{
    if (report.onUsb)
        return 0;
    return report.uartType > 0 ? 1 : 2;
}

// Orders texts as people read numbers in them: "ttyS2" before "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB)
        {
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            // Leading zeros do not count; the longer run of digits is the larger number.
            size_t startA = i;
            size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const std::string numberA = a.substr(startA, endA - startA);
            const std::string numberB = b.substr(startB, endB - startB);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;  // equal as numbers ("ttyS01" and "ttyS1"): any fixed order
}

}  // namespace

std::vector<TSerialDeviceChoice> ChooseSerialDevices(const std::vector<TSerialDeviceReport>& reports)
{
    struct Entry
    {
        int group;
        TSerialDeviceChoice choice;
    };
    std::vector<Entry> entries;
    for (const TSerialDeviceReport& report : reports)
    {
        if (!IsOffered(report))
            continue;
        const std::string& path = report.byIdLink.empty() ? report.node : report.byIdLink;
        entries.push_back(Entry{Group(report), TSerialDeviceChoice{path, Describe(report)}});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.group != b.group)
            return a.group < b.group;
        if (a.choice.path != b.choice.path)
            return NaturalLess(a.choice.path, b.choice.path);
        return a.choice.description < b.choice.description;
    });

    std::vector<TSerialDeviceChoice> choices;
    for (Entry& entry : entries)
        choices.push_back(std::move(entry.choice));
    return choices;
}

std::string SerialDeviceLabel(const TSerialDeviceChoice& choice)
{
    return choice.description.empty() ? choice.path : choice.path + " \xE2\x80\x94 " + choice.description;
}

std::string LatencyTimerText(int milliseconds)
{
    return "latency timer " + std::to_string(milliseconds) + " ms";
}

std::vector<TSerialDeviceChoice> FindSerialDevices()
{
    return ChooseSerialDevices(ReadSerialDeviceReports());
}
