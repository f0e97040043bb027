export {
  ORDER_TYPE_LABELS,
  ORDER_TYPE_TEXTS,
  build_cart_line,
  find_option_groups,
  is_restaurant_mode,
  option_key,
  price_value,
  type NewCartLine,
  type OrderTypeName,
} from './cart_lines';
export { OptionDialog, type OptionDialogProps } from './OptionDialog';
