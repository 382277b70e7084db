#pragma once

#include "core/Wire.h"

#include <QString>
#include <QUuid>

#include <optional>

// What the channel form is asked to do. Each request carries a fresh id, so
// asking twice for the same thing opens the form afresh.
struct ChannelFormRequest {
    enum class Mode { createCategory, renameCategory, createChannel };

    QString id;
    Mode mode = Mode::createCategory;
    std::optional<QString> categoryId;       // createChannel: the category, if any
    QString type;                            // createChannel: "text" or "voice"
    std::optional<ChannelCategory> category; // renameCategory: the category renamed

    static ChannelFormRequest createChannel(std::optional<QString> categoryId, QString type)
    {
        ChannelFormRequest request = fresh(Mode::createChannel);
        request.categoryId = std::move(categoryId);
        request.type = std::move(type);
        return request;
    }
    static ChannelFormRequest renameCategory(ChannelCategory category)
    {
        ChannelFormRequest request = fresh(Mode::renameCategory);
        request.category = std::move(category);
        return request;
    }
    static ChannelFormRequest createCategory() { return fresh(Mode::createCategory); }

    friend bool operator==(const ChannelFormRequest &, const ChannelFormRequest &) = default;

private:
    static ChannelFormRequest fresh(Mode mode)
    {
        ChannelFormRequest request;
        request.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        request.mode = mode;
        return request;
    }
};
