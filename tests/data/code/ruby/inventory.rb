# frozen_string_literal: true

require "json"

module Inventory
  class Item
    attr_reader :sku, :quantity

    def initialize(sku, quantity = 0)
      @sku = sku
      @quantity = quantity
    end

    def name; @name; end
    def name=(value); @name = value; end

    def to_s = "#{sku} x#{quantity}"

    def restock(count)
      raise ArgumentError, "count must be positive" unless count.positive?
      @quantity += count
      self
    end

    def self.from_json(text)
      data = JSON.parse(text)
      new(data.fetch("sku"), data.fetch("quantity", 0))
    end

    def report
      <<~TEXT
        Item:     #{sku}
        On hand:  #{quantity}
      TEXT
    end

    private

    def audit_line; "#{Time.now.utc} #{sku}"; end
  end

  class << self
    def load(path)
      File.readlines(path).map { |line| Item.from_json(line) }
    end
  end
end
